#pragma once
// The client's non-blocking pipeline: one connection driven by a thread of its
// own. Internal to the package.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/redis/redis.hpp"

namespace redis {

// A hiredis reply (redisReply*) as a Reply.
Reply ConvertReply(const void* hiredis_reply);

class Client::Async {
 public:
  explicit Async(Options opts);
  ~Async();
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;

  void Submit(const std::vector<std::vector<std::string>>& commands, PipelineDone done);
  // Fails what is pending and ends the thread; later submissions fail at once.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> st_;
  std::thread thread_;
};

}  // namespace redis

#pragma once
// A connection of its own, outside the pool, that LISTENs on channels and
// waits for their notices; statements run on it too (a check, a reload), so
// it needs nothing from the pool. Blocking: it is meant for one thread of
// its own, never a loop's coroutine.
#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/database/config.hpp"
#include "pkg/database/database.hpp"

extern "C" {
typedef struct pg_conn PGconn;
}

namespace database {

struct Notice {
  std::string channel;
  std::string payload;
};

class Listener : public DBTX {
 public:
  // Connects (at most the configuration's connect_timeout, else 10 seconds)
  // with the application name given, and LISTENs on each channel. `stop`,
  // when given, cuts the connect and every statement short once it turns
  // true. Throws ErrConnection.
  Listener(const Config& cfg, std::string_view application_name,
           const std::vector<std::string>& channels, const std::atomic<bool>* stop = nullptr);
  ~Listener() override;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The notices that arrived, waiting up to `timeout` for the first (in
  // slices, returning early once `stop` turns true). Throws ErrConnection
  // when the connection is lost.
  std::vector<Notice> Wait(std::chrono::milliseconds timeout, const std::atomic<bool>* stop);
  // The server process id of the connection.
  int BackendPID() const;

  Result Run(std::string_view sql, std::span<const Param> params) override;
  void ExecScript(std::string_view sql) override;

 private:
  std::vector<Notice> Drain();
  // The first result of the statement sent, once every result is read.
  Result Collect();
  Result Check(void* res);
  PGconn* conn_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace database

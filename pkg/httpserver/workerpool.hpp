#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace metrics {
class Counter;
}

namespace httpserver {

// A fixed pool of threads running queued jobs in order of arrival. With a
// queue limit, TryPost refuses a job once that many wait, so a burst holds
// bounded memory and never more threads than the pool has.
class WorkerPool {
 public:
  explicit WorkerPool(int threads, size_t queue_limit = 0);
  ~WorkerPool();
  void Post(std::function<void()> job);
  // Queues the job unless the queue is full (or the pool stopped); false then.
  bool TryPost(std::function<void()> job);
  int Threads() const { return thread_count_; }
  // Drops the jobs still waiting; running ones go on. Answers how many went.
  size_t Discard();
  // Shows the queue in the metrics as queue="<name>": the jobs waiting
  // (worker_queue_depth) and those refused when it was full
  // (worker_queue_refusals_total). Until the pool ends.
  void Expose(std::string name);
  // Stops taking jobs; running jobs finish. Returns once every thread ended,
  // or immediately when `wait` is false (threads are then detached).
  void Stop(bool wait);

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  size_t queue_limit_ = 0;  // 0: unbounded
  int thread_count_ = 0;
  std::string name_;                       // exposed under this name, when set
  metrics::Counter* refusals_ = nullptr;  // with a name
};

}  // namespace httpserver

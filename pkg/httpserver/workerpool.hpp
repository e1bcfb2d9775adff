#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace httpserver {

// Runs a job; its failure is logged and goes no further, so it cannot end the
// thread (and with it the process).
void RunLogged(const std::function<void()>& job) noexcept;

// A fixed pool of threads running queued jobs in order of arrival.
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  void Post(std::function<void()> job);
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
};

}  // namespace httpserver

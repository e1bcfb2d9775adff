/*
 * Worker threads share one queue guarded by mu_: Post and TryPost append a job and wake one
 * thread, and Run takes jobs from the front, releasing the lock before it calls them. Stop raises
 * stopping_ under the same lock and wakes every thread, then joins or detaches them. Expose ties
 * the queue length and the refusals to the metrics registry.
 */
#include "pkg/httpserver/workerpool.hpp"

#include <cmath>

#include "pkg/httpserver/http.hpp"
#include "pkg/metrics/metrics.hpp"

namespace httpserver {

WorkerPool::WorkerPool(int threads, size_t queue_limit) : queue_limit_(queue_limit) {
  if (threads < 1) threads = 1;
  thread_count_ = threads;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
  Stop(true);
  // The gauge callback holds this pool's address, so one that needs no pool replaces it before the
  // members are gone.
  if (!name_.empty()) {
    metrics::Default()
        .Gauge("worker_queue_depth", "")
        .SetFunc({name_}, [] { return std::nan(""); });
  }
}

void WorkerPool::Expose(std::string name) {
  // The registry's locks are taken outside this pool's: a scrape takes them
  // first and then this pool's, to read the queue.
  auto& registry = metrics::Default();
  metrics::Counter* refusals =
      &registry
           .Counter("worker_queue_refusals_total",
                    "Jobs refused because their queue was full (push notices, mails).", {"queue"})
           .CounterWith({name});
  {
    std::lock_guard lock(mu_);
    name_ = name;
    refusals_ = refusals;
  }
  registry.Gauge("worker_queue_depth", "Jobs waiting for a thread of their pool.", {"queue"})
      .SetFunc({name}, [this] {
        std::lock_guard lk(mu_);
        return static_cast<double>(jobs_.size());
      });
}

void WorkerPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

bool WorkerPool::TryPost(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Only waiting jobs count, not running ones: with a limit of 2 and two jobs in the queue, a
    // third is refused.
    if (stopping_ || (queue_limit_ > 0 && jobs_.size() >= queue_limit_)) {
      if (refusals_ != nullptr && !stopping_) refusals_->Inc();
      return false;
    }
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

size_t WorkerPool::Discard() {
  std::lock_guard lock(mu_);
  const size_t n = jobs_.size();
  jobs_.clear();
  return n;
}

void WorkerPool::Stop(bool wait) {
  {
    std::lock_guard lock(mu_);
    // A repeated Stop, such as the destructor's after an explicit one, finds no threads left and
    // returns.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (wait) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Empty here means stopping, so jobs queued before the stop still run unless Discard removed
      // them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    RunLogged(job, "worker_exception");
  }
}

}  // namespace httpserver

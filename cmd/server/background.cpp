/*
 * Runs tasks on threads of their own and lets shut-down wait for them up to a deadline. Start
 * counts a task in the shared State, the task's thread takes itself off the count when it ends,
 * and Wait joins the threads once the count is zero. Each thread holds its own reference to State,
 * so one that is detached can still finish after the object is gone. The count and the thread list
 * have separate mutexes, which are never held together.
 */
#include "cmd/server/background.hpp"
#include "pkg/logger/caught.hpp"

#include <condition_variable>

namespace app {

struct BackgroundTasks::State {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};

BackgroundTasks::BackgroundTasks() : state_(std::make_shared<State>()) {}

BackgroundTasks::~BackgroundTasks() {
  RequestStop();
  // With the present moment as deadline this only looks at the count and does not wait for a
  // running task.
  const bool done = Wait(std::chrono::steady_clock::now());
  std::lock_guard lock(threads_mu_);
  for (std::thread& t : threads_) {
    if (!t.joinable()) continue;
    if (done) {
      t.join();
    } else {
      t.detach();  // holds only what it captured and the shared state
    }
  }
}

void BackgroundTasks::Start(std::function<void(std::stop_token)> task) {
  {
    std::lock_guard lock(state_->mu);
    // Counted before the thread exists; otherwise a Wait in between could see zero and miss the
    // task.
    ++state_->running;
  }
  std::lock_guard lock(threads_mu_);
  threads_.emplace_back([state = state_, token = stop_.get_token(), task = std::move(task)] {
    try {
      task(token);
    } catch (...) {
      // Background work never ends the process.
      logger::WarnCaught("background_task_failed");
    }
    {
      std::lock_guard done(state->mu);
      --state->running;
    }
    state->cv.notify_all();
  });
}

void BackgroundTasks::RequestStop() { stop_.request_stop(); }

bool BackgroundTasks::Wait(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(state_->mu);
    if (!state_->cv.wait_until(lock, deadline, [&] { return state_->running == 0; })) {
      return false;
    }
  }
  // Every task has returned: joining is immediate.
  std::lock_guard lock(threads_mu_);
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  return true;
}

bool BackgroundTasks::Stop(std::chrono::steady_clock::time_point deadline) {
  RequestStop();
  return Wait(deadline);
}

bool SleepUnlessStopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false, so a spurious wake goes back to sleep and only the delay or
  // a stop ends the wait.
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace app

#pragma once
// Work that runs beside the server on threads of its own (the confirm
// cascade's replay) and that shut-down stops like the listener: each task is
// told to stop, then waited for until the shut-down deadline.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace app {

class BackgroundTasks {
 public:
  BackgroundTasks();
  // Asks every task to stop; joins the ones that returned and leaves any
  // other to the end of the process rather than hang it.
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs `task` on a thread of its own. The task watches the token between its
  // steps and returns soon after a stop is asked; one started after that is
  // asked at once. A task never takes the process down: what it throws is
  // dropped.
  void Start(std::function<void(std::stop_token)> task);
  // Asks every task to stop; repeated asks change nothing.
  void RequestStop();
  // Waits until every task has returned, or the deadline passes: false then.
  bool Wait(std::chrono::steady_clock::time_point deadline);
  // RequestStop, then Wait.
  bool Stop(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::stop_source stop_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

// Sleeps for `delay`, or less when a stop is asked; true when it slept it all.
bool SleepUnlessStopped(std::chrono::milliseconds delay, const std::stop_token& stop);

}  // namespace app

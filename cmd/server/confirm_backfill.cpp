/*
 * Runs the confirm cascade's replay as a stoppable background task. An optional wait goes first,
 * and nothing is replayed if it returns false or if the pool or hook is empty.
 */
#include "cmd/server/confirm_cascade.hpp"

#include <utility>

namespace app {

void StartConfirmCascadeBackfill(BackgroundTasks& tasks, std::shared_ptr<database::Pool> pool,
                                 sales::ConfirmHook hook, BackfillWait wait) {
  tasks.Start([pool = std::move(pool), hook = std::move(hook),
               wait = std::move(wait)](std::stop_token stop) {
    if (wait && !wait(stop)) return;
    if (pool && hook) ReplayConfirmCascade(*pool, hook, stop);
  });
}

BackfillWait SleepFor(std::chrono::milliseconds delay) {
  return [delay](const std::stop_token& stop) { return SleepUnlessStopped(delay, stop); };
}

}  // namespace app

// SendToRoles over many subscriptions whose push service answers only after
// the delivery limit: the call must return at once, the sender's threads and
// sockets must stay within the pool's bounds, and every delivery must end.
// The lookup's own SQL, run directly on the same pool, is the baseline. The
// fake push service runs in a child process, so that the threads and sockets
// counted here are the sender's alone.
//
//   TEST_DATABASE_URL=... push_bench [subscriptions] [answer-delay-ms] [sender-threads]
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/push/push.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/fakes/push/fake_push.hpp"
#include "tests/fakes/tls/self_signed.hpp"
#include "tests/support/testdb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Entries of /proc/self/<dir>, optionally only socket descriptors.
int Count(const char* dir, bool sockets_only) {
  int n = 0;
  DIR* d = opendir(dir);
  // -1 stands for a directory that could not be opened, which keeps it apart from a real count of
  // 0.
  if (d == nullptr) return -1;
  // When the directory is /proc/self/fd, the descriptor opendir holds is itself listed; its link
  // names a directory, so the socket filter below drops it.
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (sockets_only) {
      char target[256] = {};
      const std::string path = std::string(dir) + "/" + e->d_name;
      // readlink adds no terminator, so the string is built from the returned length. A socket's
      // link reads like "socket:[12345]", and rfind with position 0 tests just that prefix. An
      // entry whose link can't be read is not counted.
      const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
      if (len <= 0 || std::string(target, static_cast<size_t>(len)).rfind("socket:", 0) != 0) {
        continue;
      }
    }
    ++n;
  }
  closedir(d);
  return n;
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; with an
// even count the upper of the two middle values is returned.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int subs = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 6500;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 64;
  if (testdb::AdminURL().empty()) {
    std::fprintf(stderr, "TEST_DATABASE_URL is not set\n");
    return 2;
  }
  // The name is built before the fork, so parent and child agree on the path although their pids
  // differ afterwards.
  const std::string ca = "/tmp/push-bench-ca-" + std::to_string(::getpid()) + ".pem";
  int to_fake[2], from_fake[2];
  if (pipe(to_fake) != 0 || pipe(from_fake) != 0) return 2;
  // The fork comes before the pool and the service exist, so the child inherits none of their
  // threads or sockets.
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    // The fake: its port out, the number of deliveries to expect in, then
    // the number that ended and the most connections it held at once out.
    auto tls = std::make_shared<fakes::SelfSigned>();
    fakepush::Server fake("127.0.0.1", tls);
    fake.SetDelay(std::chrono::milliseconds(delay_ms));
    {
      // The inner scope closes the file before the port is written below. The parent blocks on
      // that port, so by the time it goes on the whole certificate is on disk.
      std::ofstream out(ca);
      out << tls->Pem();
    }
    const uint16_t port = fake.Port();
    if (write(from_fake[1], &port, sizeof port) != sizeof port) _exit(2);
    int expected = 0;
    if (read(to_fake[0], &expected, sizeof expected) != sizeof expected) _exit(2);
    // The time limit grows with the rounds the sender needs. With 5000 expected, 64 threads and
    // 6500 ms: 5000/64 + 1 = 79 rounds of 6 + 2 = 8 s, plus 60, gives 692 s.
    const auto until = Clock::now() + std::chrono::seconds(
                                          60 + (expected / std::max(1, threads) + 1) *
                                                   (delay_ms / 1000 + 2));
    while (fake.Finished() < static_cast<size_t>(expected) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long long result[2] = {static_cast<long long>(fake.Finished()),
                                 fake.MaxOpenConnections()};
    fake.Stop();
    // _exit skips the exit handlers and stdio buffers copied from the parent by the fork.
    _exit(write(from_fake[1], result, sizeof result) == sizeof result ? 0 : 2);
  }
  uint16_t port = 0;
  if (read(from_fake[0], &port, sizeof port) != sizeof port) return 2;
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  auto pool = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("push_bench")));

  // Fifty staff users share the subscriptions.
  pool->Exec(
      "INSERT INTO users (name, email, password, role, is_active) "
      "SELECT 'U' || g, 'u' || g || '@bench.test', 'x', 'warehouse', true "
      "FROM generate_series(1, 50) g");
  // g % 50 runs from 0 to 49 and is added to the lowest user id, which relies on the fifty ids
  // being consecutive. 5000 subscriptions give 100 per user.
  pool->Exec(
      "INSERT INTO push_subscriptions (user_id, endpoint) "
      "SELECT (SELECT min(id) FROM users) + (g % 50), $1 || '/s/' || g "
      "FROM generate_series(1, $2::int) g",
      base, subs);
  // Fresh statistics let the planner see the bulk insert before either the baseline or the send is
  // timed.
  pool->Exec("ANALYZE push_subscriptions");

  push::ServiceOptions options;
  options.policy.allowed_hosts = {"127.0.0.1"};
  options.policy.allow_loopback = true;
  options.sender_threads = threads;
  // The limit stays above one full fan-out: 5000 subscriptions give 6000.
  options.queue_limit = static_cast<size_t>(subs) + 1000;
  // Both counts are taken after the pool was made and before the service, so sockets the pool
  // already holds belong to the starting figure.
  const int threads_before = Count("/proc/self/task", false);
  const int sockets_before = Count("/proc/self/fd", true);
  auto service = std::make_unique<push::Service>(
      std::make_shared<push::PgRepository>(pool),
      std::make_shared<push::HTTPSender>(push::HTTPSenderOptions{"", ca}),
      std::make_shared<logger::Logger>(logger::Level::Error, logger::StdoutSink()), options);
  const int threads_idle = Count("/proc/self/task", false);

  // The baseline: the lookup's statement on the same pool.
  std::vector<double> sql;
  // Seven runs, of which the median is the fourth fastest, so a slow first run does not set the
  // baseline.
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Clock::now();
    pool->Query(
        "SELECT ps.id, ps.user_id, ps.endpoint, ps.p256dh, ps.auth, ps.device_token, ps.app, "
        "ps.user_agent, ps.created_at, ps.updated_at FROM push_subscriptions ps "
        "JOIN users u ON u.id = ps.user_id WHERE u.is_active AND u.role = ANY($1::text[]) "
        "ORDER BY ps.id DESC",
        std::string("{\"warehouse\"}"));
    sql.push_back(Ms(Clock::now() - t0));
  }

  const auto start = Clock::now();
  const int queued = service->SendToRoles({"warehouse"}, push::Notice("Bench", "Isi", "/x"));
  const double call_ms = Ms(Clock::now() - start);

  int max_threads = 0, max_sockets = 0;
  // The child is told the number actually queued, not subs, and its time limit starts when it
  // reads this.
  if (write(to_fake[1], &queued, sizeof queued) != sizeof queued) return 2;
  long long result[2] = {0, 0};
  for (;;) {
    max_threads = std::max(max_threads, Count("/proc/self/task", false));
    max_sockets = std::max(max_sockets, Count("/proc/self/fd", true));
    pollfd p{from_fake[0], POLLIN, 0};
    // The wait for the child's result also paces the sampling: threads and sockets are counted
    // about every 100 ms until the result arrives.
    if (poll(&p, 1, 100) > 0) {
      if (read(from_fake[0], result, sizeof result) != sizeof result) return 2;
      break;
    }
  }
  // The child checks its count every 100 ms, so this time can include about that much waiting
  // after the last delivery.
  const double all_ms = Ms(Clock::now() - start);
  const size_t finished = static_cast<size_t>(result[0]);
  service.reset();
  waitpid(child, nullptr, 0);
  // Removed after the service is gone, since its sender was given this path.
  std::remove(ca.c_str());

  const double sql_ms = Median(sql);
  std::printf("push fan-out: %d subscriptions, answers after %d ms, %d sender threads\n", subs,
              delay_ms, threads);
  std::printf("  queued                  %d\n", queued);
  std::printf("  SendToRoles returned in %.1f ms = %.1fx the lookup's SQL (%.1f ms)\n", call_ms,
              call_ms / sql_ms, sql_ms);
  // The count with the service built but idle is the limit, so a send that starts even one more
  // thread and is sampled doing so fails the run.
  const int thread_bound = threads_idle;
  // Per sender thread: its connection and the socket pair libcurl keeps to
  // wake its transfer.
  const int socket_bound = sockets_before + 3 * threads;
  std::printf("  threads                 %d before, %d idle, at most %d while sending (bound %d)\n",
              threads_before, threads_idle, max_threads, thread_bound);
  std::printf("  sockets                 %d before, at most %d while sending (bound %d)\n",
              sockets_before, max_sockets, socket_bound);
  std::printf("  fake connections        at most %lld at once\n", result[1]);
  // The ideal rounds the number of rounds up and counts 6 s for each, whatever delay_ms is: (5000
  // + 63) / 64 = 79 rounds, 474 s.
  std::printf("  every delivery ended    %s (%zu of %d) after %.1f s; %.2fx the ideal %.1f s\n",
              finished >= static_cast<size_t>(queued) ? "yes" : "NO", finished, queued,
              all_ms / 1000, all_ms / (1000.0 * ((subs + threads - 1) / threads) * 6),
              ((subs + threads - 1) / threads) * 6.0);
  // Exit status 0 needs all three conditions; 1 means one was missed, while 2 above means the run
  // could not be carried out. The call's own time is printed but does not affect the status.
  return finished >= static_cast<size_t>(queued) && max_threads <= thread_bound &&
                 max_sockets <= socket_bound
             ? 0
             : 1;
}

// Notices per second through the real sender (HTTPS to a fake push service
// that answers at once): plain JSON as before beside bodies encrypted for
// each subscription and signed with a VAPID key pair, in alternating rounds
// of the same send. Also the in-process cost of one encryption and of one
// signature, the two things a key pair adds. The fake runs in a child
// process so its TLS work is not counted against the sender.
//
//   TEST_DATABASE_URL=... push_rate [subscriptions] [sender-threads] [rounds]
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/push/push.hpp"
#include "internal/push/webpush.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/fakes/push/fake_push.hpp"
#include "tests/fakes/tls/self_signed.hpp"
#include "tests/support/testdb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int subs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (testdb::AdminURL().empty()) {
    std::fprintf(stderr, "TEST_DATABASE_URL is not set\n");
    return 2;
  }
  const std::string ca = "/tmp/push-rate-ca-" + std::to_string(::getpid()) + ".pem";
  int to_fake[2], from_fake[2];
  if (pipe(to_fake) != 0 || pipe(from_fake) != 0) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    // The fake: its port out; then, per round, the number of requests to
    // have answered in, and the number answered out once reached.
    close(to_fake[1]);  // so that the parent's close ends the loop below
    close(from_fake[0]);
    auto tls = std::make_shared<fakes::SelfSigned>();
    fakepush::Server fake("127.0.0.1", tls);
    {
      std::ofstream out(ca);
      out << tls->Pem();
    }
    const uint16_t port = fake.Port();
    if (write(from_fake[1], &port, sizeof port) != sizeof port) _exit(2);
    long long expected = 0;
    while (read(to_fake[0], &expected, sizeof expected) == sizeof expected) {
      const auto until = Clock::now() + std::chrono::seconds(120);
      while (static_cast<long long>(fake.Finished()) < expected && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      fake.ClearRequests();
      const long long finished = static_cast<long long>(fake.Finished());
      if (write(from_fake[1], &finished, sizeof finished) != sizeof finished) _exit(2);
    }
    fake.Stop();
    _exit(0);
  }
  close(to_fake[0]);
  close(from_fake[1]);
  uint16_t port = 0;
  if (read(from_fake[0], &port, sizeof port) != sizeof port) return 2;
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  auto pool = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("push_rate")));

  // Every subscription carries keys a browser would hand over.
  const push::ECKey browser = push::ECKey::Generate();
  const std::string p256dh = push::Base64URL(browser.PublicRaw());
  const std::string auth = push::Base64URL(browser.PrivateRaw().substr(0, 16));
  pool->Exec(
      "INSERT INTO users (name, email, password, role, is_active) "
      "SELECT 'U' || g, 'u' || g || '@bench.test', 'x', 'warehouse', true "
      "FROM generate_series(1, 50) g");
  pool->Exec(
      "INSERT INTO push_subscriptions (user_id, endpoint, p256dh, auth) "
      "SELECT (SELECT min(id) FROM users) + (g % 50), $1 || '/s/' || g, $3, $4 "
      "FROM generate_series(1, $2::int) g",
      base, subs, p256dh, auth);
  pool->Exec("ANALYZE push_subscriptions");

  auto make = [&](bool keyed) {
    push::ServiceOptions options;
    options.policy.allowed_hosts = {"127.0.0.1"};
    options.policy.allow_loopback = true;
    options.sender_threads = threads;
    options.queue_limit = static_cast<size_t>(subs) + 1000;
    if (keyed) {
      options.vapid = std::make_shared<const push::VapidSigner>(push::ECKey::Generate(),
                                                                "mailto:support@example.com");
    }
    return std::make_unique<push::Service>(
        std::make_shared<push::PgRepository>(pool),
        std::make_shared<push::HTTPSender>(push::HTTPSenderOptions{"", ca}),
        std::make_shared<logger::Logger>(logger::Level::Error, logger::StdoutSink()), options);
  };
  auto plain = make(false);
  auto keyed = make(true);

  long long total = 0;
  bool all_ended = true;
  auto round = [&](const push::Service& service) {
    const auto start = Clock::now();
    const int queued = service.SendToRoles({"warehouse"}, push::Notice("Bench", "Isi", "/x"));
    total += queued;
    if (write(to_fake[1], &total, sizeof total) != sizeof total) std::exit(2);
    long long finished = 0;
    if (read(from_fake[0], &finished, sizeof finished) != sizeof finished) std::exit(2);
    if (finished < total) all_ended = false;
    return queued / Seconds(Clock::now() - start);
  };
  std::vector<double> plain_rate, keyed_rate;
  round(*plain);  // warms the connections' code paths and the statement
  for (int i = 0; i < rounds; ++i) {
    plain_rate.push_back(round(*plain));
    keyed_rate.push_back(round(*keyed));
  }
  plain.reset();
  keyed.reset();
  close(to_fake[1]);
  waitpid(child, nullptr, 0);
  std::remove(ca.c_str());

  // What the key pair adds per notice, without the network.
  const std::string json = R"({"title":"Bench","body":"Isi","icon":"/icons/icon-192x192.png",)"
                           R"("badge":"/favicon.svg","sound":"/sounds/notification.mp3","url":"/x"})";
  const std::string point = browser.PublicRaw();
  const std::string secret = browser.PrivateRaw().substr(0, 16);
  const int n = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) (void)push::EncryptForSubscription(json, point, secret);
  const double encrypt_us = Seconds(Clock::now() - t0) * 1e6 / n;
  const push::VapidSigner signer(push::ECKey::Generate(), "mailto:support@example.com");
  t0 = Clock::now();
  for (int i = 0; i < 500; ++i) (void)signer.Authorization("https://h" + std::to_string(i));
  const double sign_us = Seconds(Clock::now() - t0) * 1e6 / 500;
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) (void)signer.Authorization("https://h1");
  const double cached_us = Seconds(Clock::now() - t0) * 1e6 / n;

  const double p = Median(plain_rate), k = Median(keyed_rate);
  std::printf("push rate: %d subscriptions, %d sender threads, median of %d rounds each\n", subs,
              threads, rounds);
  std::printf("  plain JSON (before)       %8.0f notices/s\n", p);
  std::printf("  encrypted and signed      %8.0f notices/s = %.2fx the plain rate\n", k, k / p);
  std::printf("  one encryption            %8.1f us (ECDH with a fresh key, HKDF, AES-GCM)\n",
              encrypt_us);
  std::printf("  one VAPID signature       %8.1f us, once per push service and 11 hours\n",
              sign_us);
  std::printf("  a kept signature          %8.2f us\n", cached_us);
  std::printf("  every delivery ended      %s\n", all_ended ? "yes" : "NO");
  return all_ended ? 0 : 1;
}

// Entry point: load the configuration, start every resource in order, serve until
// SIGINT/SIGTERM, then shut down in reverse order.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json/string.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/background.hpp"
#include "cmd/server/metrics_wiring.hpp"
#include "cmd/server/push_wiring.hpp"
#include "internal/apidocs/handler.hpp"
#include "internal/reportproxy/engine.hpp"
#include "pkg/buildinfo/buildinfo.hpp"
#include "pkg/config/config.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/logger/caught.hpp"

namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(10);
// What the database's own log and pg_stat_activity call the main pool's
// sessions, unless DATABASE_URL names them.
constexpr std::string_view kApplicationName = "erp_server";

// The start-up context: cancelled by the first SIGINT/SIGTERM or by a failed
// listener. Later signals are absorbed so the grace period always applies.
class StopSignal {
 public:
  void Cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cancelled_; });
  }
  bool Cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  // Sleeps up to `d`; true when cancelled meanwhile (or before).
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return cancelled_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

// Blocks SIGINT/SIGTERM in every thread (threads inherit the mask) and waits
// for them on one thread of its own.
class SignalWatcher {
 public:
  explicit SignalWatcher(StopSignal& stop) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);  // runs the report, if one is set
    sigaddset(&set_, SIGUSR2);  // only wakes the watcher on release
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &stop] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0) continue;
        if (sig == SIGUSR2) {
          if (releasing_.load()) return;
          continue;
        }
        if (sig == SIGUSR1) {
          Report();
          continue;
        }
        stop.Cancel();
      }
    });
  }
  ~SignalWatcher() { Release(); }
  // What SIGUSR1 runs on the watcher's thread; empty: nothing.
  void OnReport(std::function<void()> report) {
    std::lock_guard lock(mu_);
    report_ = std::move(report);
  }
  void Release() {
    if (!thread_.joinable()) return;
    releasing_.store(true);
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }

 private:
  void Report() {
    std::lock_guard lock(mu_);
    if (!report_) return;
    try {
      report_();
    } catch (const std::exception& e) {
      // A report that fails changes nothing for the server.
      logger::WarnCaught("signal_report_failed", e);
    }
  }

  sigset_t set_{};
  std::mutex mu_;
  std::function<void()> report_;
  std::atomic<bool> releasing_{false};
  std::thread thread_;
};

constexpr auto kFirstPing = std::chrono::seconds(5);
// Between two tries of a database that does not answer: from the first to
// the last, doubling, so that the database's return is seen within a second.
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLastRetry = std::chrono::milliseconds(1000);
constexpr auto kRetryPing = std::chrono::seconds(2);

bool Answers(database::Pool& pool, std::chrono::milliseconds timeout) {
  try {
    pool.Ping(timeout);
    return true;
  } catch (const std::exception&) {
    // The pool's outage log has the cause.
    return false;
  }
}

// Requests may still run on the threads a stop that ran out of time left to
// them: leave without running destructors, but with every log line written.
[[noreturn]] void ExitFailed(const logger::Logger& log, const errors::Error& err) {
  log.Error("server_exit", {{"err", boost::json::string(err.Message())}});
  logger::Flush();
  std::_Exit(1);
}

std::optional<errors::Error> MigrateOnce(database::Pool& pool, const config::Config& cfg,
                                         const logger::Logger& log) {
  if (!cfg.AutoMigrate) {
    log.Info("migrations_disabled", {{"setting", "AUTO_MIGRATE=false"}});
    return std::nullopt;
  }
  try {
    app::Migrate(pool, log);
  } catch (const std::exception& e) {
    return errors::Error(*errors::Capture(e));
  }
  return std::nullopt;
}

// Until the database answers and its migrations ran, or a stop. A migration
// cut short by a lost connection is tried again; any other failure of it
// ends the process, as at a start with the database there.
std::optional<errors::Error> WaitForDatabase(database::Pool& pool, const config::Config& cfg,
                                             const logger::Logger& log, StopSignal& stop) {
  std::chrono::milliseconds pause = kFirstRetry;
  for (;;) {
    if (stop.WaitFor(pause)) return std::nullopt;
    pause = std::min(pause * 2, std::chrono::milliseconds(kLastRetry));
    if (!Answers(pool, kRetryPing)) continue;
    if (!cfg.AutoMigrate) return MigrateOnce(pool, cfg, log);
    try {
      app::Migrate(pool, log);
      return std::nullopt;
    } catch (const std::exception& e) {
      if (!database::Unreachable(e)) return errors::Error(*errors::Capture(e));
      log.Warn("dbmigrate_interrupted", {{"err", boost::json::string(e.what())}});
    }
  }
}

// Once the migrations ran (they may take long on their own right): every
// statement of the requests is answered in time or its session given up.
void BoundAnswers(database::Pool& pool, const config::Config& cfg) {
  pool.SetAnswerTimeout(std::chrono::seconds(cfg.DatabaseAnswerTimeoutSeconds));
}

// Returns the error that ends the process with status 1, or none.
std::optional<errors::Error> Run(std::shared_ptr<const logger::Logger> log, const config::Config& cfg) {
  StopSignal stop;
  SignalWatcher signals(stop);

  // A listening address that is not an IP literal ends the start before
  // anything opens, rather than falling back to every interface.
  if (!httpserver::IsListenHost(cfg.AppHost)) {
    return errors::Text("APP_HOST \"" + cfg.AppHost +
                        "\" is not an IP address (e.g. 127.0.0.1, ::1; empty: every interface)");
  }

  // A push key that cannot sign ends the start, before anything else opens;
  // it must never surface as a failure at send time.
  try {
    app::LoadVapidSigner(cfg);
  } catch (const std::exception& e) {
    return errors::Wrap("push keys", e);
  }

  // A malformed DATABASE_URL never answers: it ends the start. One that does
  // not answer yet is waited for (below) while every route answers 503.
  std::unique_ptr<database::Pool> pool;
  if (cfg.DatabaseURL.empty()) {
    log->Warn("database_not_configured", {{"detail", "DATABASE_URL empty; only the health routes answer"}});
  } else {
    try {
      pool = database::Open(cfg.DatabaseURL, {.application_name = kApplicationName,
                                              .trace_sessions = cfg.TraceDBSessions});
    } catch (const std::exception& e) {
      return errors::Wrap("DATABASE_URL", e);
    }
  }
  bool database_up = false;
  if (pool) {
    // Logged as "database_unavailable" when it fails.
    database_up = Answers(*pool, kFirstPing);
    if (database_up) {
      if (auto err = MigrateOnce(*pool, cfg, *log)) {
        pool->Close();
        return err;
      }
      BoundAnswers(*pool, cfg);
    }
  }

  const int conns = pool ? static_cast<int>(pool->config().max_conns) : 4;
  // Three loops per eight cores, at least two. Handlers that wait suspend as
  // coroutines, so a loop keeps many requests in flight; what costs is a loop
  // going idle and being woken for each event, across cores. Fewer, busier
  // loops take several events per wake-up and leave the other cores to the
  // kernel's network work and, on a shared host, to PostgreSQL and Redis: on
  // 8 cores, 4 loops served a third more one-row reads than 8, and 3 loops
  // about a tenth more than 4 (2 loops fell short of both).
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int io_threads = std::max(2, (3 * cores + 4) / 8);
  // The rate limiters of each loop share one Redis connection; any other
  // Redis call (the idempotency records, a limiter's while its loop's
  // connection opens) holds one of its own, at most about one per request
  // holding a database connection: keep that many open between requests.
  const size_t redis_idle = std::max<size_t>(16, static_cast<size_t>(2 * conns + io_threads));
  std::shared_ptr<redis::Client> rdb =
      cfg.RedisSentinels.empty()
          ? redis::New(cfg.RedisURL, redis_idle)
          : redis::NewWithSentinels(cfg.RedisURL, cfg.RedisSentinels, cfg.RedisMasterName,
                                    redis_idle);

  std::shared_ptr<storage::Store> store;
  try {
    store = storage::Local::New(cfg.UploadDir);
  } catch (const std::exception& e) {
    if (rdb) rdb->Close();
    if (pool) pool->Close();
    return errors::Wrap("init upload store", e);
  }

  auto stop_engine = reportproxy::EnsureLocalEngine(cfg.QuireleafAutostartScript, log.get());
  // Every print goes through the engine: say which one, and whether it answers.
  {
    const boost::json::string url(cfg.QuireleafURL);
    if (reportproxy::EngineAnswers(cfg.QuireleafURL, std::chrono::seconds(2))) {
      log->Info("render_engine", {{"url", url}, {"health", "ok"}});
    } else {
      log->Warn("render_engine", {{"url", url}, {"health", "no answer"}});
    }
  }
  // /openapi.yaml reads the file on each request; a relative path is taken from
  // the working directory, so a process started elsewhere would answer only 404.
  if (std::error_code ec; !std::filesystem::is_regular_file(cfg.OpenAPIPath, ec)) {
    std::error_code cwd_ec;
    log->Warn("openapi_missing",
              {{"path", boost::json::string(cfg.OpenAPIPath)},
               {"cwd", boost::json::string(std::filesystem::current_path(cwd_ec).string())},
               {"hint", "set OPENAPI_PATH to the absolute path of docs/openapi.yaml; "
                        "/openapi.yaml answers 404 meanwhile"}});
  }
  // The reference page loads its viewer from this server only: say once when
  // the viewer's package is not where the setting points.
  for (std::string_view name : apidocs::ViewerAssetNames()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(cfg.DocsViewerDir + "/" + std::string(name), ec)) continue;
    log->Warn("docs_viewer_missing",
              {{"dir", boost::json::string(cfg.DocsViewerDir)},
               {"file", boost::json::string(name)},
               {"hint", "run scripts/deps.sh, or set DOCS_VIEWER_DIR to the absolute path of "
                        "docs/viewer/node_modules/swagger-ui-dist; /docs shows a blank page "
                        "meanwhile"}});
    break;
  }

  std::shared_ptr<database::Pool> shared_pool(std::move(pool));
  auto background = std::make_shared<app::BackgroundTasks>();
  const app::Resources resources{shared_pool, rdb, cfg, log, store, background};
  auto router = shared_pool && !database_up ? app::BuildWaitingRouter(resources)
                                            : app::BuildRouter(resources);

  // SIGUSR1 logs how long requests have waited, since the start, for a
  // database connection (queued behind the pool's bound, or opening one) and
  // for a Redis connection (opening one: the client never queues), so that a
  // load test can tell a wait from work; and how many rate limiter calls went
  // to Redis, and how many point reads to PostgreSQL, in how many writes of
  // the loops' shared connections.
  signals.OnReport([log, db = shared_pool.get(), rdb = rdb.get()] {
    const database::PoolStats p = db != nullptr ? db->Stats() : database::PoolStats{};
    const redis::ClientStats r = rdb != nullptr ? rdb->Stats() : redis::ClientStats{};
    log->Info("waits", {{"pool_acquires", p.acquires},
                        {"pool_queued", p.waited_acquires},
                        {"pool_queued_us", p.queued_ns / 1000},
                        {"pool_opened", p.opened_conns},
                        {"pool_opening_us", p.opening_ns / 1000},
                        {"redis_dials", r.dials},
                        {"redis_dialing_us", r.dialing_ns / 1000},
                        {"redis_shared_calls", r.shared_calls},
                        {"redis_shared_writes", r.shared_writes},
                        {"pool_shared_reads", p.shared_reads},
                        {"pool_shared_writes", p.shared_writes}});
  });

  httpserver::ServerOptions opts;
  opts.host = cfg.AppHost;
  opts.port = static_cast<uint16_t>(cfg.AppPort);
  opts.body_limit = cfg.BodySizeLimitBytes;
  opts.io_threads = io_threads;
  httpserver::Server server(opts, router);

  std::optional<errors::Error> result;
  log->Info("server_started", {{"addr", boost::json::string(httpserver::ListenAddr(cfg.AppHost, cfg.AppPort))},
                               {"env", boost::json::string(cfg.AppEnv)},
                               {"version", boost::json::string(buildinfo::Version())},
                               {"commit", boost::json::string(buildinfo::Commit())}});
  bool listening = false;
  std::unique_ptr<app::MetricsListener> metrics_listener;
  try {
    if (cfg.AppPort < 0 || cfg.AppPort > 65535) {
      throw errors::Text("listen tcp " + httpserver::ListenAddr(cfg.AppHost, cfg.AppPort) +
                         ": address invalid port");
    }
    server.Listen();
    server.Start();
    listening = true;
    if (!cfg.MetricsAddr.empty()) {
      app::ExposeBuildInfo();
      metrics_listener = std::make_unique<app::MetricsListener>(cfg.MetricsAddr);
      log->Info("metrics_listening", {{"addr", boost::json::string(cfg.MetricsAddr)}});
    }
  } catch (const std::exception& e) {
    log->Error("listen", {{"err", boost::json::string(e.what())}});
    // A listener that cannot start must not look like success.
    result = errors::Wrap("listen", e);
    stop.Cancel();
  }

  // The database that did not answer at start: tried again with bounded
  // back-off; once it answers, the migrations run and the routes replace
  // the waiting ones.
  std::thread waiter;
  if (listening && shared_pool && !database_up) {
    waiter = std::thread([&] {
      if (auto err = WaitForDatabase(*shared_pool, cfg, *log, stop)) {
        result = std::move(err);
        stop.Cancel();
        return;
      }
      if (stop.Cancelled()) return;
      BoundAnswers(*shared_pool, cfg);
      server.SetRouter(app::BuildRouter(resources));
      log->Info("routes_mounted");
    });
  }

  stop.Wait();
  if (waiter.joinable()) waiter.join();

  // Background work stops beside the listener, within the same grace period,
  // before the pool it uses closes.
  auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  background->RequestStop();
  const bool drained = !listening || server.Shutdown(deadline);
  if (!drained) result = errors::Text("context deadline exceeded");
  if (metrics_listener) metrics_listener->Shutdown(deadline);
  if (!background->Wait(deadline)) {
    log->Error("background_stop", {{"err", boost::json::string("context deadline exceeded")}});
    if (!result) result = errors::Text("context deadline exceeded");
  }
  stop_engine();
  signals.OnReport(nullptr);
  // The requests left running use the pools, the report lane and the router
  // this function owns; ending those under them would tear a request down
  // while its report still runs on a lane thread (and that job then unwinds
  // into freed memory). The process ends here instead, as a kill would: the
  // database rolls their transactions back.
  if (!drained) ExitFailed(*log, *result);
  if (rdb) rdb->Close();
  if (shared_pool) shared_pool->Close();
  signals.Release();
  // A clean stop says so; a failed one ends in main's server_exit line.
  if (!result) {
    log->Info("server_stopped",
              {{"addr", boost::json::string(httpserver::ListenAddr(cfg.AppHost, cfg.AppPort))}});
  }
  return result;
}

// "erp_server generate-vapid-keys" prints a fresh VAPID key pair as the two
// settings that carry it.
int GenerateVapidKeys() {
  try {
    const push::ECKey key = push::ECKey::Generate();
    std::printf("VAPID_PUBLIC_KEY=%s\nVAPID_PRIVATE_KEY=%s\n",
                push::Base64URL(key.PublicRaw()).c_str(), push::Base64URL(key.PrivateRaw()).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate-vapid-keys: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "generate-vapid-keys") return GenerateVapidKeys();
  // Blocks from 1 MiB on (request bodies, their copies) are mapped on their
  // own and go back to the system when freed. Without a fixed threshold glibc
  // raises it after the first large free, and later bodies stay in its heaps.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  config::Config cfg = config::Load();
  std::shared_ptr<const logger::Logger> log = logger::New(cfg.LogLevel);
  logger::SetDefault(log);
  std::optional<errors::Error> err;
  // A setting that cannot be what was meant stops the start, naming itself.
  std::vector<std::string> problems =
      config::Check(cfg, [](std::string_view url) { return redis::ParseURL(url).has_value(); });
  if (!middleware::ParseAccessLines(cfg.AccessLog)) {
    problems.push_back("ACCESS_LOG: \"" + cfg.AccessLog + "\" is not all, errors or off");
  }
  if (!problems.empty()) {
    std::string text = "invalid configuration";
    for (const std::string& p : problems) text += (&p == &problems.front() ? ": " : "; ") + p;
    err = errors::Text(text);
  } else {
    try {
      err = Run(log, cfg);
    } catch (const std::exception& e) {
      err = errors::Text(e.what());
    }
  }
  if (err) ExitFailed(*log, *err);
  return 0;
}

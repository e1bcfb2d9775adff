#pragma once
// Server settings, read once from the environment at process start; the
// variables and their defaults are in config.cpp (Load).
#include <date/tz.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Config;
Config Load();

// The members' initial values make a blank record for tests, not the
// defaults: Load() (config.cpp) is where each setting's variable and default
// live, e.g. APP_PORT 8080, AUTO_MIGRATE and ALLOW_NEGATIVE_STOCK on.
struct Config {
  std::string AppEnv;
  // The listening address (APP_HOST): an IP literal, empty for every interface.
  std::string AppHost;
  int64_t AppPort = 0;

 private:
  std::string timezone_;

 public:
  std::string DatabaseURL;
  // How long the server waits for the database's answer to one statement
  // before it gives the session up and answers 503 (0: no bound). The heavy
  // reads' lane has its own bound (ReportsStatementTimeoutSeconds).
  int64_t DatabaseAnswerTimeoutSeconds = 10;
  std::string RedisURL;
  // Redis behind Sentinel: the sentinels (host:port each) and the name of
  // the master they watch; REDIS_URL then gives only credentials and db.
  std::vector<std::string> RedisSentinels;
  std::string RedisMasterName;
  // /ready fails while Redis does not answer (the strict form); by default a
  // process whose database answers stays in rotation and reports Redis.
  bool ReadyRequiresRedis = false;
  std::string ReadyRequiresRedisText;  // as given, for the start's check
  bool AutoMigrate = false;
  std::string OpenAPIPath;
  // The API viewer's files (the swagger-ui-dist package of docs/viewer).
  std::string DocsViewerDir;
  int64_t TokenTTLHours = 0;
  bool AllowNegativeStock = false;
  std::string RoutingProvider;
  std::string RoutingBaseURL;
  bool GeocoderEnabled = false;
  std::string GeocoderBaseURL;
  int64_t IdempotencyTTLHours = 0;
  std::vector<std::string> CORSOrigins;
  int64_t RateLimitLoginPerMinute = 0;
  int64_t RateLimitGenericPerMin = 0;
  int64_t RateLimitTrackingPerMin = 0;
  std::vector<std::string> TrustedProxies;
  int64_t BodySizeLimitBytes = 0;
  std::string UploadDir;
  std::string LogLevel;
  // The listening address of /metrics (METRICS_ADDR, "127.0.0.1:9464",
  // "[::1]:9464"); empty: no metrics listener. Never the API's port: the
  // page tells whoever reads it how the server is doing.
  std::string MetricsAddr;
  // Which requests get an access line whatever LOG_LEVEL says: "all", "errors"
  // (statuses 400 and up) or "off".
  std::string AccessLog;
  // A request slower than this many milliseconds gets a "slow_request"
  // warning with its slowest statements; 0: never.
  int64_t SlowRequestMs = 0;
  // Database sessions carry the trace of the request they serve as their
  // application_name (one round trip per request and connection).
  bool TraceDBSessions = true;
  std::string SMTPHost;
  std::string SMTPPort;
  std::string SMTPUser;
  std::string SMTPPass;
  std::string SMTPFrom;
  std::string SupportEmail;
  std::string QuireleafURL;
  // Absolute path of a local engine's start script; empty: none is started.
  std::string QuireleafAutostartScript;
  // Renders and previews at once, from reading their body to the engine's
  // last byte; the others wait in order until their deadline (at least 1).
  int64_t QuireleafRendersAtOnce = 4;
  // The lane of the heavy reads (statements, exports, ledger, detailed and
  // summary reports, cold dashboard figures): how many long reads (a year,
  // the whole book) and how many short ones (a month, a snapshot) run at once
  // per process (at least 1 each), the others waiting in order until their
  // deadline; their sessions' parallel workers, work_mem and statement timeout.
  int64_t ReportsAtOnce = 2;
  int64_t ReportsShortAtOnce = 2;
  int64_t ReportsParallelWorkers = 1;
  std::string ReportsWorkMem;
  int64_t ReportsStatementTimeoutSeconds = 120;
  // A streaming hot standby the lane reads from while it answers and lags no
  // more than ReportsReplicaMaxLagSeconds; empty: the lane reads the primary.
  std::string ReportsDatabaseURL;
  int64_t ReportsReplicaMaxLagSeconds = 30;
  // The company block printed on every document.
  std::string CompanyName;
  std::string CompanyAddress;
  std::string CompanyPhone;
  std::string B2BBaseURL;
  std::string PublicAPIBaseURL;
  std::string MidtransServerKey;
  bool MidtransIsProduction = false;
  std::string MidtransSnapBaseURL;
  std::string MidtransCoreBaseURL;
  std::string MidtransSweepToken;
  // Push delivery. The three keys are trimmed of surrounding white space.
  std::string VAPIDPublicKey;
  std::string VAPIDPrivateKey;  // a secret: never logged
  // The contact the VAPID tokens name; empty: "mailto:" and SupportEmail.
  std::string VAPIDSubject;
  std::string FCMServerKey;     // a secret: sent only to FCMHost over https
  std::string FCMHost;
  // Exact host names, or ".suffix" entries matching any host under the suffix.
  std::vector<std::string> PushAllowedHosts;
  bool PushAllowLoopback = false;  // tests only: loopback endpoints on any port
  std::string PushCAFile;          // tests only: trust anchors replacing the system store
  int64_t PushSenderThreads = 0;
  int64_t RateLimitPushTestPerMin = 0;
  // Seconds between two checks of the shared-state versions (role matrix,
  // settings) by each process; at least 1.
  int64_t SharedStateCheckSeconds = 0;

  // The business zone, looked up anew on each call; UTC when the name is unknown.
  const date::time_zone* Timezone() const;
  const std::string& TimezoneName() const { return timezone_; }

  // Token lifetime as its users apply it: 0 means the 24-hour default.
  int64_t EffectiveTokenTTLHours() const { return TokenTTLHours == 0 ? 24 : TokenTTLHours; }

 private:
  friend Config Load();
};

// Built-in values used when the environment leaves a setting empty.
inline constexpr std::string_view kDefaultGeocoderBaseURL = "https://nominatim.openstreetmap.org";
inline constexpr std::string_view kDefaultCORSOrigin = "http://localhost:3000";
inline constexpr std::string_view kDefaultSMTPFrom = "noreply@example.com";
inline constexpr std::string_view kDefaultSupportEmail = "support@example.com";
inline constexpr std::string_view kDefaultQuireleafURL = "http://127.0.0.1:5489";
inline constexpr std::string_view kDefaultCompanyName = "Perusahaan";
inline constexpr std::string_view kDefaultB2BBaseURL = "https://shop.example.com";
inline constexpr std::string_view kDefaultPublicAPIBaseURL = "https://api.example.com";

inline constexpr std::string_view kDefaultFCMHost = "fcm.googleapis.com";
// The FCM host and the browsers' push services.
inline constexpr std::string_view kDefaultPushAllowedHosts =
    "fcm.googleapis.com,.push.services.mozilla.com,.notify.windows.com,.push.apple.com";

inline constexpr std::string_view kMidtransSandboxSnapURL =
    "https://app.sandbox.midtrans.com/snap/v1/transactions";
inline constexpr std::string_view kMidtransSandboxCoreURL = "https://api.sandbox.midtrans.com/v2";
inline constexpr std::string_view kMidtransProductionSnapURL =
    "https://app.midtrans.com/snap/v1/transactions";
inline constexpr std::string_view kMidtransProductionCoreURL = "https://api.midtrans.com/v2";

// What the start must refuse rather than run on a quiet default: an unknown
// TIMEZONE, a malformed DATABASE_URL, REPORTS_DATABASE_URL, REDIS_URL or
// outside service's URL, a number that is not one or out of its range, a
// READY_REQUIRES_REDIS that is no boolean, a REDIS_SENTINELS entry that is
// not host:port, or one of REDIS_SENTINELS and REDIS_MASTER_NAME without the
// other. Each problem names its setting. Only the form is checked: a well-formed address
// that cannot be reached yet is the start's to wait for. redis_url_ok, when
// given, judges REDIS_URL by the Redis client's own reading.
std::vector<std::string> Check(const Config& c,
                               const std::function<bool(std::string_view)>& redis_url_ok = {});

// A listening address "host:port" (host an IPv4 literal, a bracketed IPv6
// literal, or empty for every interface; port 1..65535); none when malformed.
struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The reading rules, exposed for tests.
namespace detail {
// The variable's value when set and not empty, else the default; never trimmed.
std::string GetEnv(const char* key, std::string_view def);
// A base-10 int64 (optional sign, digits only) or the default.
int64_t GetEnvInt(const char* key, int64_t def);
// Go-style boolean spellings; anything else gives the default.
bool GetEnvBool(const char* key, bool def);
// Comma-separated list with trimmed, non-empty pieces; the default text when empty.
std::vector<std::string> SplitCSV(std::string_view value, std::string_view def);

std::optional<int64_t> ParseInt(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
}  // namespace detail

}  // namespace config

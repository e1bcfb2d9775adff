/*
 * Turns the process environment into one Config and lists the settings that cannot be meant. Load
 * reads the variables through the detail helpers, where an unreadable number or boolean quietly
 * becomes its default and some numbers are raised to a minimum. Check makes up for that silence:
 * it judges numbers by their raw environment text and the other settings by the loaded record, and
 * returns one message per problem. It therefore has to run while the environment is still as Load
 * saw it. Timezone looks the stored zone name up later, on demand.
 */
#include "pkg/config/config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <boost/url/parse.hpp>
#include <libpq-fe.h>

namespace config {
namespace {

// The ASCII white space that Trim removes, spelled out so that the result does not depend on the
// locale as isspace would.
constexpr std::string_view kSpace = " \t\n\v\f\r";

// The result is a view into the argument, so the text behind it must outlive it. Text of nothing
// but white space gives an empty view; " a " has first and last at 1 and gives one character.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// Base addresses are joined with paths by their users, so any trailing "/" goes.
std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Null for a variable that is unset or set to nothing, which makes the two the same for Load and
// Check. The pointer leads into the environment itself, so it must be used or copied before the
// variable is changed.
const char* Raw(const char* key) {
  const char* v = std::getenv(key);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

namespace detail {

// Takes the whole text or nothing: white space, a unit, a fraction or an overflow gives nullopt
// rather than the part that could be read. "007" is 7.
std::optional<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  // One sign at most is taken off; in "+-5" the second one stays and fails the digit test below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Covers empty text as well as a lone sign, and makes text.front() below valid.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading '-' but not '+'.
  std::string_view number = (text.front() == '+') ? digits : text;
  // The minus stays in the text given to from_chars, since the magnitude of INT64_MIN alone would
  // not fit: "-9223372036854775808" is read, one lower is out of range.
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // By now the text is known to be digits, so an error here means that the number does not fit in
  // 64 bits.
  if (ec != std::errc{} || ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

// Compares exact spellings, so "tRUE" or " 1" is neither true nor false. nullopt lets GetEnvBool
// fall back to the default while Check can still report the text.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

std::string GetEnv(const char* key, std::string_view def) {
  const char* v = Raw(key);
  return v != nullptr ? std::string(v) : std::string(def);
}

int64_t GetEnvInt(const char* key, int64_t def) {
  const char* v = Raw(key);
  if (v == nullptr) return def;
  // Text that is no number gives the default without a word; Check reads the same variable again
  // to name it.
  return ParseInt(v).value_or(def);
}

bool GetEnvBool(const char* key, bool def) {
  const char* v = Raw(key);
  if (v == nullptr) return def;
  return ParseBool(v).value_or(def);
}

std::vector<std::string> SplitCSV(std::string_view value, std::string_view def) {
  // The default stands in for an empty value and not for an empty result: " , " is a value whose
  // pieces are all blank, so it gives an empty list. This is how a deployment turns a default list
  // off.
  std::string_view text = value.empty() ? def : value;
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    // Tested after the piece is stored, so the text behind the last comma, or the whole text when
    // there is none, still counts.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace detail

// locate_zone reports an unknown name by throwing, hence the nested attempts. The zone returned
// belongs to the date library's database; callers must not free it.
const date::time_zone* Config::Timezone() const {
  try {
    return date::locate_zone(timezone_);
  } catch (const std::exception&) {
  }
  // A host without a UTC entry has no usable zone database at all; that error
  // propagates rather than handing callers a null zone.
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    // Some zone databases carry UTC under this name alone. This call is outside the try, so its
    // exception reaches the caller.
    return date::locate_zone("Etc/UTC");
  }
}

// Builds the record in one pass, with each default beside its variable. It reports nothing itself;
// a caller that wants to refuse bad settings passes the result to Check.
Config Load() {
  using detail::GetEnv;
  using detail::GetEnvBool;
  using detail::GetEnvInt;
  using detail::SplitCSV;

  Config c;
  c.AppEnv = GetEnv("APP_ENV", "local");
  // Trim's view points into the temporary string from GetEnv, which lives until the end of the
  // statement, so the copy into std::string has to happen here.
  c.AppHost = std::string(Trim(GetEnv("APP_HOST", "")));
  c.AppPort = GetEnvInt("APP_PORT", 8080);
  c.timezone_ = GetEnv("TIMEZONE", "Asia/Jakarta");
  c.DatabaseURL = GetEnv("DATABASE_URL", "");
  c.RedisURL = GetEnv("REDIS_URL", "");
  c.RedisSentinels = SplitCSV(GetEnv("REDIS_SENTINELS", ""), "");
  c.RedisMasterName = GetEnv("REDIS_MASTER_NAME", "");
  // The text is kept next to the flag because GetEnvBool turns "maybe" into false, and Check could
  // then no longer tell a misspelling from a choice.
  c.ReadyRequiresRedisText = GetEnv("READY_REQUIRES_REDIS", "");
  c.ReadyRequiresRedis = GetEnvBool("READY_REQUIRES_REDIS", false);
  c.AutoMigrate = GetEnvBool("AUTO_MIGRATE", true);
  c.OpenAPIPath = GetEnv("OPENAPI_PATH", "docs/openapi.yaml");
  c.DocsViewerDir = GetEnv("DOCS_VIEWER_DIR", "docs/viewer/node_modules/swagger-ui-dist");
  c.TokenTTLHours = GetEnvInt("TOKEN_TTL_HOURS", 24);
  c.AllowNegativeStock = GetEnvBool("ALLOW_NEGATIVE_STOCK", true);
  c.RoutingProvider = GetEnv("ROUTING_PROVIDER", "");
  c.RoutingBaseURL = TrimTrailingSlashes(GetEnv("ROUTING_BASE_URL", ""));
  c.GeocoderEnabled = GetEnvBool("GEOCODER_ENABLED", false);
  c.GeocoderBaseURL = TrimTrailingSlashes(GetEnv("GEOCODER_BASE_URL", kDefaultGeocoderBaseURL));
  c.IdempotencyTTLHours = GetEnvInt("IDEMPOTENCY_TTL_HOURS", 24);
  c.CORSOrigins = SplitCSV(GetEnv("CORS_ORIGINS", ""), kDefaultCORSOrigin);
  c.RateLimitLoginPerMinute = GetEnvInt("RATE_LIMIT_LOGIN_PER_MINUTE", 10);
  c.RateLimitGenericPerMin = GetEnvInt("RATE_LIMIT_GENERIC_PER_MINUTE", 300);
  c.RateLimitTrackingPerMin = GetEnvInt("RATE_LIMIT_TRACKING_PER_MINUTE", 60);
  c.TrustedProxies = SplitCSV(GetEnv("TRUSTED_PROXIES", ""), "");
  c.BodySizeLimitBytes = GetEnvInt("BODY_SIZE_LIMIT_BYTES", 10 * 1024 * 1024);
  c.UploadDir = GetEnv("UPLOAD_DIR", "./uploads");
  c.LogLevel = GetEnv("LOG_LEVEL", "info");
  c.MetricsAddr = std::string(Trim(GetEnv("METRICS_ADDR", "")));
  c.AccessLog = GetEnv("ACCESS_LOG", "all");
  c.SlowRequestMs = GetEnvInt("SLOW_REQUEST_MS", 1000);
  c.TraceDBSessions = GetEnvBool("TRACE_DB_SESSIONS", true);
  c.SMTPHost = GetEnv("SMTP_HOST", "");
  // Kept as text, so a bad port survives loading unchanged; Check holds it to a number from 1 to
  // 65535.
  c.SMTPPort = GetEnv("SMTP_PORT", "587");
  c.SMTPUser = GetEnv("SMTP_USER", "");
  c.SMTPPass = GetEnv("SMTP_PASS", "");
  c.SMTPFrom = GetEnv("SMTP_FROM", kDefaultSMTPFrom);
  c.SupportEmail = GetEnv("SUPPORT_EMAIL", kDefaultSupportEmail);
  c.QuireleafURL = TrimTrailingSlashes(GetEnv("QUIRELEAF_URL", kDefaultQuireleafURL));
  c.QuireleafAutostartScript = GetEnv("QUIRELEAF_AUTOSTART_SCRIPT", "");
  // Limits on how much runs at once are raised to 1, since 0 places would let nothing run. Text
  // that is no number takes the default first: "x" gives 4, "-3" gives 1.
  c.QuireleafRendersAtOnce = std::max<int64_t>(GetEnvInt("QUIRELEAF_RENDERS_AT_ONCE", 4), 1);
  c.ReportsAtOnce = std::max<int64_t>(GetEnvInt("REPORTS_AT_ONCE", 2), 1);
  c.ReportsShortAtOnce = std::max<int64_t>(GetEnvInt("REPORTS_SHORT_AT_ONCE", 2), 1);
  // Here 0 is a meaning of its own, so negative numbers are raised to 0 and not to 1. The same
  // holds for the timeouts and the replica lag below.
  c.ReportsParallelWorkers = std::max<int64_t>(GetEnvInt("REPORTS_PARALLEL_WORKERS", 1), 0);
  c.ReportsWorkMem = GetEnv("REPORTS_WORK_MEM", "64MB");
  c.DatabaseAnswerTimeoutSeconds =
      std::max<int64_t>(GetEnvInt("DATABASE_ANSWER_TIMEOUT_SECONDS", 10), 0);
  c.ReportsStatementTimeoutSeconds =
      std::max<int64_t>(GetEnvInt("REPORTS_STATEMENT_TIMEOUT_SECONDS", 120), 0);
  c.ReportsDatabaseURL = GetEnv("REPORTS_DATABASE_URL", "");
  c.ReportsReplicaMaxLagSeconds =
      std::max<int64_t>(GetEnvInt("REPORTS_REPLICA_MAX_LAG_SECONDS", 30), 0);
  c.CompanyName = GetEnv("COMPANY_NAME", kDefaultCompanyName);
  c.CompanyAddress = GetEnv("COMPANY_ADDRESS", "-");
  c.CompanyPhone = GetEnv("COMPANY_PHONE", "-");
  c.B2BBaseURL = TrimTrailingSlashes(GetEnv("B2B_BASE_URL", kDefaultB2BBaseURL));
  c.PublicAPIBaseURL = TrimTrailingSlashes(GetEnv("PUBLIC_API_BASE_URL", kDefaultPublicAPIBaseURL));
  c.MidtransServerKey = GetEnv("MIDTRANS_SERVER_KEY", "");
  // Has to be read before the two gateway addresses, whose defaults depend on it.
  c.MidtransIsProduction = GetEnvBool("MIDTRANS_IS_PRODUCTION", false);
  // The published hosts unless a deployment (or a test's fake gateway) names its own.
  c.MidtransSnapBaseURL =
      GetEnv("MIDTRANS_SNAP_BASE_URL",
             c.MidtransIsProduction ? kMidtransProductionSnapURL : kMidtransSandboxSnapURL);
  c.MidtransCoreBaseURL =
      GetEnv("MIDTRANS_CORE_BASE_URL",
             c.MidtransIsProduction ? kMidtransProductionCoreURL : kMidtransSandboxCoreURL);
  c.MidtransSweepToken = GetEnv("MIDTRANS_SWEEP_TOKEN", "");
  c.VAPIDPublicKey = std::string(Trim(GetEnv("VAPID_PUBLIC_KEY", "")));
  c.VAPIDPrivateKey = std::string(Trim(GetEnv("VAPID_PRIVATE_KEY", "")));
  c.VAPIDSubject = std::string(Trim(GetEnv("VAPID_SUBJECT", "")));
  c.FCMServerKey = std::string(Trim(GetEnv("FCM_SERVER_KEY", "")));
  c.FCMHost = std::string(Trim(GetEnv("FCM_HOST", kDefaultFCMHost)));
  c.PushAllowedHosts = SplitCSV(GetEnv("PUSH_ALLOWED_HOSTS", ""), kDefaultPushAllowedHosts);
  c.PushAllowLoopback = GetEnvBool("PUSH_ALLOW_LOOPBACK", false);
  c.PushCAFile = GetEnv("PUSH_CA_FILE", "");
  c.PushSenderThreads = GetEnvInt("PUSH_SENDER_THREADS", 16);
  c.RateLimitPushTestPerMin = GetEnvInt("RATE_LIMIT_PUSH_TEST_PER_MINUTE", 5);
  // At least a second between checks; "0" and "-5" both become 1.
  c.SharedStateCheckSeconds = std::max<int64_t>(1, GetEnvInt("SHARED_STATE_CHECK_SECONDS", 3));
  return c;
}

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Hours past this overflow the clock's nanoseconds (about 292 years).
constexpr int64_t kHoursMax = 100 * 24 * 366;

// One numeric variable and its range, both ends included. The range applies to the text as given,
// before Load raises it: REPORTS_SHORT_AT_ONCE=0 is refused although Load would make it 1.
struct NumberRule {
  const char* key;
  int64_t min;
  int64_t max;
};

// Numbers read from the environment and the values they may take.
constexpr NumberRule kNumbers[] = {
    {"APP_PORT", 0, 65535},
    {"SMTP_PORT", 1, 65535},
    {"TOKEN_TTL_HOURS", 0, kHoursMax},
    {"IDEMPOTENCY_TTL_HOURS", 0, kHoursMax},
    {"RATE_LIMIT_LOGIN_PER_MINUTE", 0, kInt32Max},
    {"RATE_LIMIT_GENERIC_PER_MINUTE", 0, kInt32Max},
    {"RATE_LIMIT_TRACKING_PER_MINUTE", 0, kInt32Max},
    {"RATE_LIMIT_PUSH_TEST_PER_MINUTE", 0, kInt32Max},
    // Zero or below is a limit its user reads on purpose.
    {"BODY_SIZE_LIMIT_BYTES", std::numeric_limits<int64_t>::min(),
     std::numeric_limits<int64_t>::max()},
    {"QUIRELEAF_RENDERS_AT_ONCE", 0, 1024},
    {"REPORTS_AT_ONCE", 0, 1024},
    // No place for the short reads would leave them none at all.
    {"REPORTS_SHORT_AT_ONCE", 1, 1024},
    {"REPORTS_PARALLEL_WORKERS", 0, 1024},
    // PostgreSQL's statement_timeout is an int of milliseconds.
    {"REPORTS_STATEMENT_TIMEOUT_SECONDS", 0, kInt32Max / 1000},
    {"REPORTS_REPLICA_MAX_LAG_SECONDS", 0, kInt32Max},
    // Below the request's own 30 s, so that a request held by a stopped
    // database is answered; 0 turns the bound off.
    {"DATABASE_ANSWER_TIMEOUT_SECONDS", 0, 3600},
    {"PUSH_SENDER_THREADS", 1, 1024},
    {"SHARED_STATE_CHECK_SECONDS", 0, 86400},
    {"SLOW_REQUEST_MS", 0, kInt32Max},
};

// Each of a comma-separated port list (one per host) empty or 1..65535.
bool PortsOK(std::string_view ports) {
  // Walks the list comma by comma: "5432,,70000" passes the first port, skips the empty one and
  // fails on the third. An empty list passes.
  for (size_t start = 0;;) {
    const size_t comma = ports.find(',', start);
    // Without a further comma the length is npos less start, still far beyond the text, and substr
    // cuts it at the end.
    const std::string_view one = ports.substr(start, comma - start);
    if (!one.empty()) {
      const std::optional<int64_t> v = detail::ParseInt(one);
      // ParseInt takes a sign, which a port must not have, so "+5432" is turned down here.
      if (!v || *v < 1 || *v > 65535 || one.front() == '+' || one.front() == '-') return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// A libpq connection string, as a URI or as key=value pairs; libpq's parser
// leaves the ports to the connection attempt, which would only retry them.
bool ConnInfoOK(const std::string& text) {
  // libpq allocates both the message and the option array, and each needs its own libpq call to
  // free it. The message is dropped because it may quote parts of the connection string.
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
  if (err != nullptr) PQfreemem(err);
  if (opts == nullptr) return false;
  bool ok = true;
  for (const PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "port" && o->val != nullptr) ok = PortsOK(o->val);
  }
  // The values point into the array, so they must be judged before this call.
  PQconninfoFree(opts);
  return ok;
}

// An absolute http(s) address with a host.
bool HTTPURLOK(const std::string& text) {
  auto u = boost::urls::parse_absolute_uri(text);
  if (!u) return false;
  return (u->scheme() == "http" || u->scheme() == "https") && !u->encoded_host().empty();
}

// The settings of the process's availability: READY_REQUIRES_REDIS,
// REDIS_SENTINELS, REDIS_MASTER_NAME.
void CheckAvailability(const Config& c, std::vector<std::string>& problems) {
  if (!c.ReadyRequiresRedisText.empty() && !detail::ParseBool(c.ReadyRequiresRedisText)) {
    problems.push_back("READY_REQUIRES_REDIS: not a boolean: \"" + c.ReadyRequiresRedisText +
                       "\"");
  }
  for (const std::string& s : c.RedisSentinels) {
    // The last colon parts host and port.
    const size_t colon = s.rfind(':');
    const std::optional<int64_t> port =
        colon == std::string::npos ? std::nullopt : detail::ParseInt(s.substr(colon + 1));
    if (colon == 0 || !port || *port < 1 || *port > 65535 ||
        s.find_first_of(" /@?#") != std::string::npos) {
      problems.push_back("REDIS_SENTINELS: not host:port: \"" + s + "\"");
    }
  }
  // The two settings make sense only together, so either one alone is a problem, reported under
  // the name of the one that is absent.
  if (!c.RedisSentinels.empty() && c.RedisMasterName.empty()) {
    problems.emplace_back("REDIS_MASTER_NAME: required with REDIS_SENTINELS");
  }
  if (c.RedisSentinels.empty() && !c.RedisMasterName.empty()) {
    problems.emplace_back("REDIS_SENTINELS: required with REDIS_MASTER_NAME");
  }
}

}  // namespace

// Collects the problems instead of stopping at the first, so that one start shows them together.
// An empty result means that nothing was found wrong with the form.
std::vector<std::string> Check(const Config& c,
                               const std::function<bool(std::string_view)>& redis_url_ok) {
  std::vector<std::string> problems;
  // Asks the zone database directly, because Timezone() would hide an unknown name behind UTC.
  try {
    date::locate_zone(c.TimezoneName());
  } catch (const std::exception&) {
    problems.push_back("TIMEZONE: unknown time zone \"" + c.TimezoneName() + "\"");
  }
  for (const NumberRule& rule : kNumbers) {
    // Reads the environment and not c: the record holds defaults and raised values, in which "abc"
    // or -5 can no longer be seen. Unset variables are skipped, as their defaults apply.
    const char* raw = Raw(rule.key);
    if (raw == nullptr) continue;
    const std::optional<int64_t> v = detail::ParseInt(raw);
    if (!v) {
      problems.push_back(std::string(rule.key) + ": not a whole number: \"" + raw + "\"");
    } else if (*v < rule.min || *v > rule.max) {
      problems.push_back(std::string(rule.key) + ": " + raw + " is outside " +
                         std::to_string(rule.min) + ".." + std::to_string(rule.max));
    }
  }
  // Addresses are not echoed: they may carry a password.
  if (!c.DatabaseURL.empty() && !ConnInfoOK(c.DatabaseURL))
    problems.emplace_back("DATABASE_URL: not a PostgreSQL connection string");
  if (!c.ReportsDatabaseURL.empty() && !ConnInfoOK(c.ReportsDatabaseURL))
    problems.emplace_back("REPORTS_DATABASE_URL: not a PostgreSQL connection string");
  // Without a redis_url_ok function the address goes unjudged; an empty std::function tests false
  // here.
  if (!c.RedisURL.empty() && redis_url_ok && !redis_url_ok(c.RedisURL))
    problems.emplace_back("REDIS_URL: not a redis:// address");
  // Pairs the variable's name, for the message, with a pointer into c, which saves copying the
  // texts. A new outside service's address needs an entry here to be checked.
  const std::pair<const char*, const std::string*> outside[] = {
      {"ROUTING_BASE_URL", &c.RoutingBaseURL},
      {"GEOCODER_BASE_URL", &c.GeocoderBaseURL},
      {"QUIRELEAF_URL", &c.QuireleafURL},
      {"B2B_BASE_URL", &c.B2BBaseURL},
      {"PUBLIC_API_BASE_URL", &c.PublicAPIBaseURL},
      {"MIDTRANS_SNAP_BASE_URL", &c.MidtransSnapBaseURL},
      {"MIDTRANS_CORE_BASE_URL", &c.MidtransCoreBaseURL},
  };
  for (const auto& [key, value] : outside) {
    if (!value->empty() && !HTTPURLOK(*value))
      problems.push_back(std::string(key) + ": not an http(s) address");
  }
  if (!c.MetricsAddr.empty() && !ParseListenAddress(c.MetricsAddr))
    problems.push_back("METRICS_ADDR: not host:port (e.g. 127.0.0.1:9464): \"" + c.MetricsAddr + "\"");
  CheckAvailability(c, problems);
  return problems;
}

// Splits at the last colon, so "[::1]:9464" gives "[::1]" and "9464", and the brackets then go. In
// "::1:9464" the host part "::1" still holds colons and is refused, as it could not be told from a
// longer address.
std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 literal needs its brackets
  }
  // Five digits are enough for 65535; longer text such as "009464" is refused even though its
  // value would be in range.
  if (port.empty() || port.size() > 5) return std::nullopt;
  const std::optional<int64_t> n = detail::ParseInt(port);
  if (!n || *n < 1 || *n > 65535 || port.front() == '+' || port.front() == '-') return std::nullopt;
  // The range test above makes the number fit in 16 bits.
  return ListenAddress{std::string(host), static_cast<uint16_t>(*n)};
}

}  // namespace config

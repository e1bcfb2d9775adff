/*
 * Tests how environment text becomes a Config and which settings Check refuses. ScopedEnv empties
 * the listed variables, sets those of the case and restores the old state when it goes, so a
 * developer's own settings do not leak into the results. LoadWith wraps that around one Load for
 * the tests that need just the record. The Check test keeps its ScopedEnv alive longer, because
 * Check reads numbers from the environment again. The tests change the environment of the whole
 * process, so they must not run beside other threads that read it.
 */
#include "pkg/config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace config {
namespace {

// The variables cleared before a case. A setting whose default is tested belongs here, or a value
// from the shell that runs the tests would replace the default. A name listed twice does no harm,
// given the order in which ScopedEnv restores.
const char* const kAllVariables[] = {
    "APP_ENV", "APP_PORT", "TIMEZONE", "DATABASE_URL", "REDIS_URL", "AUTO_MIGRATE",
    "OPENAPI_PATH", "TOKEN_TTL_HOURS", "ALLOW_NEGATIVE_STOCK", "ROUTING_PROVIDER",
    "ROUTING_BASE_URL", "GEOCODER_ENABLED", "GEOCODER_BASE_URL", "IDEMPOTENCY_TTL_HOURS",
    "CORS_ORIGINS", "RATE_LIMIT_LOGIN_PER_MINUTE", "RATE_LIMIT_GENERIC_PER_MINUTE",
    "RATE_LIMIT_TRACKING_PER_MINUTE", "TRUSTED_PROXIES", "BODY_SIZE_LIMIT_BYTES", "UPLOAD_DIR",
    "LOG_LEVEL", "SMTP_HOST", "SMTP_PORT", "SMTP_USER", "SMTP_PASS", "SMTP_FROM",
    "SUPPORT_EMAIL", "QUIRELEAF_URL", "QUIRELEAF_RENDERS_AT_ONCE", "B2B_BASE_URL", "PUBLIC_API_BASE_URL",
    "MIDTRANS_SERVER_KEY", "MIDTRANS_IS_PRODUCTION", "MIDTRANS_SWEEP_TOKEN",
    "SHARED_STATE_CHECK_SECONDS", "APP_HOST", "DOCS_VIEWER_DIR",
    "SHARED_STATE_CHECK_SECONDS", "REPORTS_DATABASE_URL", "MIDTRANS_SNAP_BASE_URL",
    "MIDTRANS_CORE_BASE_URL", "REPORTS_AT_ONCE", "REPORTS_SHORT_AT_ONCE",
    "REPORTS_PARALLEL_WORKERS",
    "REPORTS_STATEMENT_TIMEOUT_SECONDS", "REPORTS_REPLICA_MAX_LAG_SECONDS", "PUSH_SENDER_THREADS",
    "RATE_LIMIT_PUSH_TEST_PER_MINUTE", "DATABASE_ANSWER_TIMEOUT_SECONDS",
};

// Clears every configuration variable, applies the given ones, and puts the
// process environment back afterwards.
class ScopedEnv {
 public:
  // Clears first and sets second. A key from values is saved once more even if it is in the list,
  // so a key outside the list is restored as well.
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* key : kAllVariables) Save(key);
    for (const auto& [key, value] : values) {
      // Has to come before the setenv, or the case's own value would be recorded as the one to put
      // back.
      Save(key);
      ::setenv(key.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    // A listed key that the case also sets has two entries: the first with its original value, the
    // second with nothing, as it was already cleared. Going backwards, the second unsets it and
    // the first then restores the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      const auto& [key, value] = *it;
      // A variable that was unset is removed again rather than set to empty text, so code that
      // tells the two apart sees no change.
      if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(key.c_str());
      }
    }
  }
  // A copy would restore the environment a second time, at a moment when another case may have set
  // it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Records the present state of the variable and removes it from the environment.
  void Save(const std::string& key) {
    const char* old = std::getenv(key.c_str());
    // The value is copied before the unsetenv, since the pointer from getenv may no longer be
    // valid after it.
    saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(key.c_str());
  }

  // Restored in reverse so a key saved twice ends with its original value.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The environment is restored on return, after the record is built. Config holds its own strings,
// so the result stays usable; Timezone() works from the stored name and not from the variable.
Config LoadWith(const std::map<std::string, std::string>& values) {
  ScopedEnv env(values);
  return Load();
}

// Pins the defaults one by one. A changed default in Load must be changed here too, which makes
// such a change a deliberate one.
TEST(ConfigLoad, DefaultsWhenEnvironmentIsEmpty) {
  const Config c = LoadWith({});
  EXPECT_EQ(c.AppEnv, "local");
  EXPECT_EQ(c.AppHost, "");  // every interface, as before the setting existed
  EXPECT_EQ(c.AppPort, 8080);
  EXPECT_EQ(c.DocsViewerDir, "docs/viewer/node_modules/swagger-ui-dist");
  EXPECT_EQ(c.TimezoneName(), "Asia/Jakarta");
  // Needs a zone database on the test machine that knows Asia/Jakarta; otherwise the lookup would
  // fall back to UTC.
  EXPECT_EQ(c.Timezone()->name(), "Asia/Jakarta");
  EXPECT_EQ(c.DatabaseURL, "");
  EXPECT_EQ(c.RedisURL, "");
  EXPECT_TRUE(c.AutoMigrate);
  EXPECT_EQ(c.OpenAPIPath, "docs/openapi.yaml");
  EXPECT_EQ(c.TokenTTLHours, 24);
  EXPECT_TRUE(c.AllowNegativeStock);
  EXPECT_EQ(c.RoutingProvider, "");
  EXPECT_EQ(c.RoutingBaseURL, "");
  EXPECT_FALSE(c.GeocoderEnabled);
  EXPECT_EQ(c.GeocoderBaseURL, "https://nominatim.openstreetmap.org");
  EXPECT_EQ(c.IdempotencyTTLHours, 24);
  EXPECT_EQ(c.CORSOrigins, std::vector<std::string>{"http://localhost:3000"});
  EXPECT_EQ(c.RateLimitLoginPerMinute, 10);
  EXPECT_EQ(c.RateLimitGenericPerMin, 300);
  EXPECT_EQ(c.RateLimitTrackingPerMin, 60);
  EXPECT_TRUE(c.TrustedProxies.empty());
  // 10 * 1024 * 1024 bytes.
  EXPECT_EQ(c.BodySizeLimitBytes, 10485760);
  EXPECT_EQ(c.UploadDir, "./uploads");
  EXPECT_EQ(c.LogLevel, "info");
  EXPECT_EQ(c.SMTPHost, "");
  EXPECT_EQ(c.SMTPPort, "587");
  EXPECT_EQ(c.SMTPUser, "");
  EXPECT_EQ(c.SMTPPass, "");
  EXPECT_EQ(c.SMTPFrom, "noreply@example.com");
  EXPECT_EQ(c.SupportEmail, "support@example.com");
  EXPECT_EQ(c.QuireleafURL, "http://127.0.0.1:5489");
  EXPECT_EQ(c.B2BBaseURL, "https://shop.example.com");
  EXPECT_EQ(c.PublicAPIBaseURL, "https://api.example.com");
  EXPECT_EQ(c.MidtransServerKey, "");
  EXPECT_FALSE(c.MidtransIsProduction);
  // The flag is off by default, so the gateway's sandbox addresses are the defaults.
  EXPECT_EQ(c.MidtransSnapBaseURL, "https://app.sandbox.midtrans.com/snap/v1/transactions");
  EXPECT_EQ(c.MidtransCoreBaseURL, "https://api.sandbox.midtrans.com/v2");
  EXPECT_EQ(c.MidtransSweepToken, "");
}

// Blanks around the text, upper case and a port that is no number all come through Load untouched.
// Only the empty UPLOAD_DIR gives way to its default.
TEST(ConfigLoad, TextIsTakenUnchangedAndEmptyMeansDefault) {
  const Config c = LoadWith({{"APP_ENV", "  Staging "},
                             {"LOG_LEVEL", "DEBUG"},
                             {"SMTP_PORT", "not-a-number"},
                             {"SMTP_PASS", "p@ss word"},
                             {"UPLOAD_DIR", ""},
                             {"SUPPORT_EMAIL", " help@shop.test "}});
  EXPECT_EQ(c.AppEnv, "  Staging ");
  EXPECT_EQ(c.LogLevel, "DEBUG");
  // Load keeps the port as text; refusing it is left to Check.
  EXPECT_EQ(c.SMTPPort, "not-a-number");
  EXPECT_EQ(c.SMTPPass, "p@ss word");
  EXPECT_EQ(c.UploadDir, "./uploads");
  EXPECT_EQ(c.SupportEmail, " help@shop.test ");
}

// One text for a numeric variable and the number expected from it.
struct IntCase {
  const char* value;  // nullptr: unset
  int64_t want;
};

// The listening address is taken trimmed; whether it is an address is the
// server's check at start.
TEST(ConfigLoad, AppHostIsTrimmed) {
  // White space goes at both ends, tabs included.
  EXPECT_EQ(LoadWith({{"APP_HOST", " 127.0.0.1\t"}}).AppHost, "127.0.0.1");
  // No brackets are needed around an IPv6 address here, since the port has a variable of its own.
  EXPECT_EQ(LoadWith({{"APP_HOST", "::1"}}).AppHost, "::1");
  // Blank text is not empty, so GetEnv returns it; trimming then leaves the empty host that stands
  // for every interface.
  EXPECT_EQ(LoadWith({{"APP_HOST", "  "}}).AppHost, "");
}

// A text that is not read as a whole gives the default 8080, and so do numbers one past either end
// of int64. What is readable is passed on even when it is no port, such as -1; the range is for
// Check.
TEST(ConfigLoad, AppPortReadsOnlyPlainBase10Integers) {
  const IntCase cases[] = {
      {nullptr, 8080},
      {"", 8080},
      {"abc", 8080},
      {" 9000", 8080},
      {"9000 ", 8080},
      {"9223372036854775808", 8080},
      {"-9223372036854775809", 8080},
      {"99999999999999999999999", 8080},
      {"+", 8080},
      {"-", 8080},
      {"+-5", 8080},
      {"0x10", 8080},
      {"1_000", 8080},
      {"12.5", 8080},
      {"9000", 9000},
      {"+9000", 9000},
      {"0", 0},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> env;
    // A null value leaves the variable out of the map and so unset, while "" sets it to empty
    // text. Both must give the default.
    if (tc.value) env["APP_PORT"] = tc.value;
    EXPECT_EQ(LoadWith(env).AppPort, tc.want) << "APP_PORT=" << (tc.value ? tc.value : "<unset>");
  }
}

// One text for a boolean variable, null for unset, and the flag expected from it.
struct BoolCase {
  const char* value;
  bool want;
};

// The default is true, so a text outside the known spellings leaves the flag on: "no" and "off" do
// not turn it off, and neither does " 0" with its blank. Only the exact false spellings do.
TEST(ConfigLoad, AutoMigrateAcceptsOnlyTheKnownSpellings) {
  const BoolCase cases[] = {
      {nullptr, true}, {"", true},     {"yes", true},   {"no", true},     {"on", true},
      {"off", true},   {" 0", true},   {"fALSE", true}, {"0", false},     {"f", false},
      {"F", false},    {"FALSE", false}, {"false", false}, {"False", false}, {"1", true},
      {"t", true},     {"TRUE", true},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> env;
    if (tc.value) env["AUTO_MIGRATE"] = tc.value;
    EXPECT_EQ(LoadWith(env).AutoMigrate, tc.want)
        << "AUTO_MIGRATE=" << (tc.value ? tc.value : "<unset>");
  }
}

// The mirror of the test above with a flag whose default is false: here "yes" and "on" change
// nothing, and "tRUE" fails for its mixed case.
TEST(ConfigLoad, FalseDefaultFlagsTurnOnOnlyWithTrueSpellings) {
  const BoolCase cases[] = {
      {nullptr, false}, {"yes", false}, {"on", false}, {"1", true},
      {"t", true},      {"T", true},    {"TRUE", true}, {"true", true},
      {"True", true},   {"tRUE", false},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> env;
    if (tc.value) env["GEOCODER_ENABLED"] = tc.value;
    EXPECT_EQ(LoadWith(env).GeocoderEnabled, tc.want)
        << "GEOCODER_ENABLED=" << (tc.value ? tc.value : "<unset>");
  }
}

// One text for a list variable, null for unset, and the pieces expected from it in their order.
struct ListCase {
  const char* value;
  std::vector<std::string> want;
};

// Unset and empty give the default origin, but " , " and "," give an empty list, because the value
// is there and merely has no pieces. Order and repeats are kept: the list is not made unique.
TEST(ConfigLoad, CORSOriginsList) {
  const ListCase cases[] = {
      {nullptr, {"http://localhost:3000"}},
      {"", {"http://localhost:3000"}},
      {" , ", {}},
      {",", {}},
      {"https://a.test , ,https://b.test", {"https://a.test", "https://b.test"}},
      {"https://b.test,https://a.test,https://b.test",
       {"https://b.test", "https://a.test", "https://b.test"}},
      {"*", {"*"}},
      {"\thttps://a.test\n", {"https://a.test"}},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> env;
    if (tc.value) env["CORS_ORIGINS"] = tc.value;
    EXPECT_EQ(LoadWith(env).CORSOrigins, tc.want)
        << "CORS_ORIGINS=" << (tc.value ? tc.value : "<unset>");
  }
}

// The default here is empty text, so without the variable no proxy is trusted.
TEST(ConfigLoad, TrustedProxiesList) {
  const ListCase cases[] = {
      {nullptr, {}},
      {"", {}},
      {"10.0.0.1, 10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> env;
    if (tc.value) env["TRUSTED_PROXIES"] = tc.value;
    EXPECT_EQ(LoadWith(env).TrustedProxies, tc.want)
        << "TRUSTED_PROXIES=" << (tc.value ? tc.value : "<unset>");
  }
}

// The name is kept as given while Timezone() answers UTC. Lower-case "asia/jakarta" counts as
// unknown, since the lookup compares names exactly.
TEST(ConfigLoad, UnknownTimezoneFallsBackToUTC) {
  const std::pair<const char*, std::string> cases[] = {
      {"Mars/Olympus_Mons", "UTC"},
      {"../../etc/passwd", "UTC"},
      {"asia/jakarta", "UTC"},
      {"Asia/Makassar", "Asia/Makassar"},
      {"UTC", "UTC"},
  };
  for (const auto& [value, want] : cases) {
    const Config c = LoadWith({{"TIMEZONE", value}});
    // The stored name must stay the unknown one, because Check reports it from there.
    EXPECT_EQ(c.TimezoneName(), value);
    ASSERT_NE(c.Timezone(), nullptr);
    EXPECT_EQ(c.Timezone()->name(), want) << "TIMEZONE=" << value;
  }
}

// The cases reach 24 by two ways: "abc" and "" take the default in Load, whereas "0" is loaded as
// 0 and turned into 24 by EffectiveTokenTTLHours. -5 is passed on by both; refusing it is left to
// Check.
TEST(ConfigLoad, TokenTTLZeroAndGarbageGiveTwentyFourHours) {
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 24}, {"abc", 24}, {"", 24}, {"48", 48}, {"-5", -5},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(LoadWith({{"TOKEN_TTL_HOURS", value}}).EffectiveTokenTTLHours(), want)
        << "TOKEN_TTL_HOURS=" << value;
  }
  // Shows that the 0 is not replaced in Load but later, when the lifetime is asked for.
  EXPECT_EQ(LoadWith({{"TOKEN_TTL_HOURS", "0"}}).TokenTTLHours, 0);
}

// "production" and "yes" are no true spellings, so they leave the flag off and select the sandbox.
TEST(ConfigLoad, MidtransEndpointsFollowTheProductionFlag) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"1", true}, {"production", false}, {"yes", false}, {"false", false},
  };
  for (const auto& [value, production] : cases) {
    // The empty Snap address must act like an unset one and let the flag choose.
    const Config c = LoadWith({{"MIDTRANS_IS_PRODUCTION", value}, {"MIDTRANS_SNAP_BASE_URL", ""}});
    EXPECT_EQ(c.MidtransIsProduction, production) << value;
    if (production) {
      EXPECT_EQ(c.MidtransSnapBaseURL, "https://app.midtrans.com/snap/v1/transactions");
      EXPECT_EQ(c.MidtransCoreBaseURL, "https://api.midtrans.com/v2");
    } else {
      EXPECT_EQ(c.MidtransSnapBaseURL, "https://app.sandbox.midtrans.com/snap/v1/transactions");
      EXPECT_EQ(c.MidtransCoreBaseURL, "https://api.sandbox.midtrans.com/v2");
    }
  }
}

// An address given in the environment wins whatever the flag says, since the flag chooses just the
// default.
TEST(ConfigLoad, MidtransEndpointSettingsReplaceThePublishedHosts) {
  for (const char* production : {"true", "false"}) {
    const Config c = LoadWith({{"MIDTRANS_IS_PRODUCTION", production},
                               {"MIDTRANS_SNAP_BASE_URL", "http://127.0.0.1:9/snap"},
                               {"MIDTRANS_CORE_BASE_URL", "http://127.0.0.1:9/v2"}});
    EXPECT_EQ(c.MidtransSnapBaseURL, "http://127.0.0.1:9/snap") << production;
    EXPECT_EQ(c.MidtransCoreBaseURL, "http://127.0.0.1:9/v2") << production;
  }
}

// "0" and "-5" are numbers and are raised to 1; "soon" is none and takes the default 3.
TEST(ConfigLoad, SharedStateCheckIsAtLeastASecond) {
  const std::pair<std::optional<std::string>, int64_t> cases[] = {
      {std::nullopt, 3}, {"10", 10}, {"1", 1}, {"0", 1}, {"-5", 1}, {"soon", 3},
  };
  for (const auto& [text, want] : cases) {
    std::map<std::string, std::string> env;
    if (text) env["SHARED_STATE_CHECK_SECONDS"] = *text;
    EXPECT_EQ(LoadWith(env).SharedStateCheckSeconds, want) << text.value_or("(unset)");
  }
}

// Unlike the limits that are raised to a minimum, 0 and -1 must come through, as the user of this
// setting gives them a meaning. "10MB" is no number; the 10485760 it yields is the default and not
// a reading of the unit.
TEST(ConfigLoad, BodySizeLimitZeroOrNegativeReachesItsUser) {
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0}, {"-1", -1}, {"1024", 1024}, {"10MB", 10485760},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(LoadWith({{"BODY_SIZE_LIMIT_BYTES", value}}).BodySizeLimitBytes, want) << value;
  }
}

// Separates the default from the minimum: text that cannot be read gives 4, a number below 1 gives
// 1.
TEST(ConfigLoad, RendersAtOnceAreAtLeastOne) {
  const std::pair<const char*, int64_t> cases[] = {
      {"", 4}, {"x", 4}, {"0", 1}, {"-3", 1}, {"1", 1}, {"12", 12},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(LoadWith({{"QUIRELEAF_RENDERS_AT_ONCE", value}}).QuireleafRendersAtOnce, want)
        << value;
  }
}

// Sets the two lanes to different numbers, so that a mix-up of their variables would show; their
// defaults are both 2 and could not tell.
TEST(ConfigLoad, ReportPlacesOfEachCost) {
  EXPECT_EQ(LoadWith({}).ReportsAtOnce, 2);
  EXPECT_EQ(LoadWith({}).ReportsShortAtOnce, 2);
  const Config c = LoadWith({{"REPORTS_AT_ONCE", "3"}, {"REPORTS_SHORT_AT_ONCE", "5"}});
  EXPECT_EQ(c.ReportsAtOnce, 3);
  EXPECT_EQ(c.ReportsShortAtOnce, 5);
}

// The addresses lose their final slash, and the geocoder's loses two, while the slash inside its
// path stays.
TEST(ConfigLoad, BaseAddressesLoseTrailingSlashes) {
  const Config c = LoadWith({{"ROUTING_BASE_URL", "http://osrm.local:5000/"},
                             {"GEOCODER_BASE_URL", "https://geo.test/nominatim//"},
                             {"QUIRELEAF_URL", "http://render.test:5489/"},
                             {"B2B_BASE_URL", "https://buy.test/"},
                             {"PUBLIC_API_BASE_URL", "https://api.test/"},
                             {"OPENAPI_PATH", "docs/"}});
  EXPECT_EQ(c.RoutingBaseURL, "http://osrm.local:5000");
  EXPECT_EQ(c.GeocoderBaseURL, "https://geo.test/nominatim");
  EXPECT_EQ(c.QuireleafURL, "http://render.test:5489");
  EXPECT_EQ(c.B2BBaseURL, "https://buy.test");
  EXPECT_EQ(c.PublicAPIBaseURL, "https://api.test");
  EXPECT_EQ(c.OpenAPIPath, "docs/");  // not a base address
}

// The default text is split and trimmed like a value. A single blank is a value of its own and
// gives an empty list, not the default.
TEST(ConfigDetail, SplitCSVUsesDefaultOnlyForEmptyValue) {
  EXPECT_EQ(detail::SplitCSV("", "a, b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(detail::SplitCSV(" ", "a"), std::vector<std::string>{});
  EXPECT_EQ(detail::SplitCSV("", ""), std::vector<std::string>{});
}

}  // namespace
}  // namespace config

namespace config {
namespace {

// What the start refuses: each problem names its setting; a well-formed
// address that nothing answers at is no problem of form.
TEST(ConfigCheck, RefusesWhatCannotBeMeant) {
  // One environment and the problem it should cause. name appears in the failure message, as the
  // cases share one loop.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;  // the problem's start, empty when none
  };
  // Each failing case breaks one rule alone, because the loop expects a single problem. The cases
  // with a bad sentinel therefore also name a master, or the absent name would be reported too.
  const Case cases[] = {
      {"defaults", {}, ""},
      {"known zone", {{"TIMEZONE", "Asia/Makassar"}}, ""},
      {"unknown zone", {{"TIMEZONE", "Mars/Olympus_Mons"}}, "TIMEZONE: unknown time zone"},
      {"zone in lower case", {{"TIMEZONE", "asia/jakarta"}}, "TIMEZONE: unknown time zone"},
      {"unreachable database", {{"DATABASE_URL", "postgres://nobody@127.0.0.1:1/none"}}, ""},
      {"key=value database", {{"DATABASE_URL", "host=127.0.0.1 port=1 dbname=x"}}, ""},
      {"malformed database", {{"DATABASE_URL", "postgres://u@h:notaport:5/db"}},
       "DATABASE_URL: not a PostgreSQL connection string"},
      {"unknown database key", {{"DATABASE_URL", "hots=127.0.0.1"}},
       "DATABASE_URL: not a PostgreSQL connection string"},
      {"malformed reports database", {{"REPORTS_DATABASE_URL", "postgresql://h/db?sslmode"}},
       "REPORTS_DATABASE_URL: not a PostgreSQL connection string"},
      {"redis", {{"REDIS_URL", "redis://127.0.0.1:1/2"}}, ""},
      {"malformed redis", {{"REDIS_URL", "http://127.0.0.1:6379"}},
       "REDIS_URL: not a redis:// address"},
      {"outside service", {{"QUIRELEAF_URL", "http://127.0.0.1:1"}}, ""},
      {"outside service without scheme", {{"QUIRELEAF_URL", "127.0.0.1:5489"}},
       "QUIRELEAF_URL: not an http(s) address"},
      {"outside service of another scheme", {{"GEOCODER_BASE_URL", "ftp://geo.example"}},
       "GEOCODER_BASE_URL: not an http(s) address"},
      {"gateway", {{"MIDTRANS_CORE_BASE_URL", "https:// spaced"}},
       "MIDTRANS_CORE_BASE_URL: not an http(s) address"},
      {"port", {{"APP_PORT", "70000"}}, "APP_PORT: 70000 is outside 0..65535"},
      {"word for a number", {{"TOKEN_TTL_HOURS", "abc"}}, "TOKEN_TTL_HOURS: not a whole number"},
      {"negative lifetime", {{"TOKEN_TTL_HOURS", "-5"}}, "TOKEN_TTL_HOURS: -5 is outside"},
      {"threads", {{"PUSH_SENDER_THREADS", "0"}}, "PUSH_SENDER_THREADS: 0 is outside 1..1024"},
      {"short reports' places", {{"REPORTS_SHORT_AT_ONCE", "3"}}, ""},
      {"no place for short reports", {{"REPORTS_SHORT_AT_ONCE", "0"}},
       "REPORTS_SHORT_AT_ONCE: 0 is outside 1..1024"},
      {"short reports' places in words", {{"REPORTS_SHORT_AT_ONCE", "two"}},
       "REPORTS_SHORT_AT_ONCE: not a whole number"},
      {"body limit of its own meaning", {{"BODY_SIZE_LIMIT_BYTES", "-1"}}, ""},
      {"no bound on the database's answers", {{"DATABASE_ANSWER_TIMEOUT_SECONDS", "0"}}, ""},
      {"negative bound on the database's answers", {{"DATABASE_ANSWER_TIMEOUT_SECONDS", "-1"}},
       "DATABASE_ANSWER_TIMEOUT_SECONDS: -1 is outside 0..3600"},
      {"bound on the database's answers in minutes", {{"DATABASE_ANSWER_TIMEOUT_SECONDS", "2m"}},
       "DATABASE_ANSWER_TIMEOUT_SECONDS: not a whole number"},
      {"rate limit as the benches set it", {{"RATE_LIMIT_GENERIC_PER_MINUTE", "1000000000"}}, ""},
      {"metrics on loopback", {{"METRICS_ADDR", "127.0.0.1:9464"}}, ""},
      {"metrics on IPv6 loopback", {{"METRICS_ADDR", "[::1]:9464"}}, ""},
      {"metrics on every interface", {{"METRICS_ADDR", ":9464"}}, ""},
      {"metrics without port", {{"METRICS_ADDR", "127.0.0.1"}}, "METRICS_ADDR: not host:port"},
      {"metrics on port 0", {{"METRICS_ADDR", "127.0.0.1:0"}}, "METRICS_ADDR: not host:port"},
      {"metrics on a signed port", {{"METRICS_ADDR", "127.0.0.1:+80"}}, "METRICS_ADDR: not host:port"},
      {"metrics on bare IPv6", {{"METRICS_ADDR", "::1:9464"}}, "METRICS_ADDR: not host:port"},
      {"readiness needs Redis", {{"READY_REQUIRES_REDIS", "true"}}, ""},
      {"readiness word", {{"READY_REQUIRES_REDIS", "maybe"}},
       "READY_REQUIRES_REDIS: not a boolean"},
      {"sentinels with their master",
       {{"REDIS_SENTINELS", "10.0.0.1:26379,s2:26380"}, {"REDIS_MASTER_NAME", "erp"}}, ""},
      {"sentinel without a port",
       {{"REDIS_SENTINELS", "10.0.0.1"}, {"REDIS_MASTER_NAME", "erp"}},
       "REDIS_SENTINELS: not host:port"},
      {"sentinel port out of range",
       {{"REDIS_SENTINELS", "s1:70000"}, {"REDIS_MASTER_NAME", "erp"}},
       "REDIS_SENTINELS: not host:port"},
      {"sentinels without a master", {{"REDIS_SENTINELS", "s1:26379"}},
       "REDIS_MASTER_NAME: required with REDIS_SENTINELS"},
      {"master without sentinels", {{"REDIS_MASTER_NAME", "erp"}},
       "REDIS_SENTINELS: required with REDIS_MASTER_NAME"},
  };
  // Takes the place of the Redis client's own reading of the address, so the test needs no client;
  // it looks at the scheme and nothing else.
  const auto redis_ok = [](std::string_view u) { return u.starts_with("redis://"); };
  for (const auto& c : cases) {
    // Must still be alive when Check runs, since the numbers are read from the environment there.
    // LoadWith would have put the old values back too early.
    ScopedEnv env(c.env);
    const std::vector<std::string> got = Check(Load(), redis_ok);
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << c.name << ": " << (got.empty() ? "" : got.front());
    } else {
      // An assertion and not an expectation, because front() below needs at least one entry. It
      // also catches a second, unwanted problem.
      ASSERT_EQ(got.size(), 1u) << c.name;
      // rfind from position 0 finds the text just at the start, so want may leave out the rest of
      // the message, such as the rejected value.
      EXPECT_EQ(got.front().rfind(c.want, 0), 0u) << c.name << ": " << got.front();
    }
  }
  // An address is never echoed: it may carry a password.
  ScopedEnv env(
      std::map<std::string, std::string>{{"DATABASE_URL", "postgres://u:s3cret@h:x:1/db"}});
  // Called without a Redis check, as REDIS_URL is cleared here. libpq's parser takes "x:1" for the
  // port, so the refusal comes from the port test.
  const std::vector<std::string> got = Check(Load());
  ASSERT_EQ(got.size(), 1u);
  // The password must be absent from the one message that the malformed address causes.
  EXPECT_EQ(got.front().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace config

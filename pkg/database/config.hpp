#pragma once
// Connection-string handling for the pool: the pool's own parameters are read
// out of the string and removed before the rest goes to libpq.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace database {

struct Config {
  // libpq connection options (keyword, value) without the pool parameters.
  std::vector<std::pair<std::string, std::string>> conn_params;
  int32_t max_conns = 25;
  int32_t min_conns = 2;
  // A zero or negative lifetime or idle time means "no limit"; a zero or
  // negative health-check period turns the background check off.
  std::chrono::milliseconds max_conn_lifetime = std::chrono::hours(1);
  std::chrono::milliseconds max_conn_idle_time = std::chrono::minutes(15);
  std::chrono::milliseconds health_check_period = std::chrono::minutes(1);
  // From libpq's connect_timeout; zero when not given.
  std::chrono::milliseconds connect_timeout{0};
  // How long a caller waits for a free connection.
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  // Connections being opened at once. A server that accepts slowly (a standby
  // just promoted on a loaded host) would otherwise get a connect from every
  // caller, each given up at connect_timeout and tried again, and spend its
  // time starting sessions nobody waits for any more.
  int32_t max_opening = 4;
  // A connection idle longer than this is checked for a server that hung up
  // before it is handed out; one used more recently is taken as alive (a check
  // costs a system call per statement), and a dead one shows in its first use.
  std::chrono::milliseconds liveness_check_after = std::chrono::seconds(1);
  // A session serving a request carries the request's trace as its
  // application_name (see trace::Request::SessionName): one round trip more
  // when a request's first statement goes out on it.
  bool trace_sessions = true;
};

// Accepts the URL form (postgres://, postgresql://) and the key=value form.
// pool_max_conns, pool_min_conns, pool_max_conn_lifetime,
// pool_max_conn_idle_time and pool_health_check_period are taken from the URL
// query or the key=value pairs. The house default (25, 2, 1h, 15m, 1m) applies
// to each parameter whose name occurs nowhere in the text; a name that occurs
// elsewhere only (say inside a password) leaves the library default.
// Throws errors::Error with the bare cause text on a malformed string.
Config ParseConfig(std::string_view conn_string);

// Durations as "1h", "15m", "1h30m", "1.5s", "500ms", "250us", "10ns".
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace database

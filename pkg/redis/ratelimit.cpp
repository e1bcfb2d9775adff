#include "pkg/redis/ratelimit.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace redis {
namespace {

int64_t WindowSeconds(std::chrono::milliseconds window) {
  return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(window).count());
}

}  // namespace

std::string WindowKey(std::string_view key, std::chrono::milliseconds window,
                      std::chrono::system_clock::time_point now) {
  const int64_t unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  char digits[24];
  const auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, unix_seconds / WindowSeconds(window));
  std::string out;
  out.reserve(key.size() + 1 + static_cast<size_t>(end - digits));
  out.append(key);
  out.push_back(':');
  out.append(digits, end);
  return out;
}

bool Allow(Client* client, std::string_view key, int64_t limit, std::chrono::milliseconds window,
           std::chrono::system_clock::time_point now) {
  if (client == nullptr || limit <= 0) return true;
  std::string counter = WindowKey(key, window, now);
  // The counter outlives its window by a tenth, so a late request of the window
  // still finds it; whole seconds, at least one.
  const int64_t expire_ms = window.count() + window.count() / 10;
  const int64_t expire_s = std::max<int64_t>(1, expire_ms / 1000);
  // One round trip on a connection of the caller's own: sharing one among
  // concurrent callers cost each a sleep and a wake-up, more than the trip.
  // Built in place: a braced list would copy every string and vector twice.
  std::vector<std::vector<std::string>> commands(2);
  commands[0].reserve(2);
  commands[0].emplace_back("INCR");
  commands[0].push_back(counter);
  commands[1].reserve(3);
  commands[1].emplace_back("EXPIRE");
  commands[1].push_back(std::move(counter));
  commands[1].push_back(std::to_string(expire_s));
  auto replies = client->Pipeline(commands);
  if (replies.size() != 2) throw errors::WithText(ErrRedis, "ratelimit: short pipeline reply");
  for (const auto& r : replies) {
    if (r.IsError()) throw errors::WithText(ErrRedis, "ratelimit: " + r.Str());
  }
  if (!replies[0].IsInteger()) throw errors::WithText(ErrRedis, "ratelimit: INCR gave no integer");
  return replies[0].Int() <= limit;
}

}  // namespace redis

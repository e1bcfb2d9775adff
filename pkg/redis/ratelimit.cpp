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

namespace {

// The counter's key (see WindowKey) into `out`.
void AppendWindowKey(std::string& out, std::string_view key, std::chrono::milliseconds window,
                     std::chrono::system_clock::time_point now) {
  const int64_t unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  char digits[24];
  const auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, unix_seconds / WindowSeconds(window));
  out.append(key);
  out.push_back(':');
  out.append(digits, end);
}

}  // namespace

std::string WindowKey(std::string_view key, std::chrono::milliseconds window,
                      std::chrono::system_clock::time_point now) {
  std::string out;
  out.reserve(key.size() + 24);
  AppendWindowKey(out, key, window, now);
  return out;
}

bool Allow(Client* client, std::string_view key, int64_t limit, std::chrono::milliseconds window,
           std::chrono::system_clock::time_point now) {
  if (client == nullptr || limit <= 0) return true;
  // Every request of the API runs this: the two commands are framed straight
  // into one buffer, with no vector of strings per call.
  std::string counter;
  counter.reserve(key.size() + 24);
  AppendWindowKey(counter, key, window, now);
  // The counter outlives its window by a tenth, so a late request of the window
  // still finds it; whole seconds, at least one.
  const int64_t expire_ms = window.count() + window.count() / 10;
  const int64_t expire_s = std::max<int64_t>(1, expire_ms / 1000);
  char expire[24];
  const auto [expire_end, ec] = std::to_chars(expire, expire + sizeof expire, expire_s);
  // One round trip on a connection of the caller's own: sharing one among
  // concurrent callers cost each a sleep and a wake-up, more than the trip.
  std::string wire;
  wire.reserve(2 * counter.size() + 64);
  const std::string_view incr[] = {"INCR", counter};
  AppendCommand(wire, incr);
  const std::string_view expire_cmd[] = {"EXPIRE", counter,
                                         std::string_view(expire, expire_end - expire)};
  AppendCommand(wire, expire_cmd);
  auto replies = client->PipelineFramed(wire, 2);
  if (replies.size() != 2) throw errors::WithText(ErrRedis, "ratelimit: short pipeline reply");
  for (const auto& r : replies) {
    if (r.IsError()) throw errors::WithText(ErrRedis, "ratelimit: " + r.Str());
  }
  if (!replies[0].IsInteger()) throw errors::WithText(ErrRedis, "ratelimit: INCR gave no integer");
  return replies[0].Int() <= limit;
}

}  // namespace redis

#include "pkg/redis/ratelimit.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace redis {
namespace {

int64_t WindowSeconds(std::chrono::milliseconds window) {
  return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(window).count());
}

}  // namespace

namespace {

// The counter key's suffix (see WindowKey), ':' and the window's number, at
// p; returns its end. At most kSuffixMax bytes.
constexpr size_t kSuffixMax = 24;
char* WriteWindowSuffix(char* p, std::chrono::milliseconds window,
                        std::chrono::system_clock::time_point now) {
  const int64_t unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  *p++ = ':';
  return std::to_chars(p, p + kSuffixMax - 1, unix_seconds / WindowSeconds(window)).ptr;
}

// The counter's key (see WindowKey) into `out`.
void AppendWindowKey(std::string& out, std::string_view key, std::chrono::milliseconds window,
                     std::chrono::system_clock::time_point now) {
  char suffix[kSuffixMax];
  const char* end = WriteWindowSuffix(suffix, window, now);
  out.append(key);
  out.append(suffix, static_cast<size_t>(end - suffix));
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
  return Allow(client, std::string_view(), key, limit, window, now);
}

bool Allow(Client* client, std::string_view prefix, std::string_view key, int64_t limit,
           std::chrono::milliseconds window, std::chrono::system_clock::time_point now) {
  if (client == nullptr || limit <= 0) return true;
  // Every request of the API runs this: the counter and the two commands are
  // framed straight into one buffer, on the stack unless the key is long.
  char short_counter[128];
  std::string long_counter;
  std::string_view counter;
  if (prefix.size() + key.size() + kSuffixMax <= sizeof short_counter) {
    char* p = short_counter;
    if (!prefix.empty()) p = std::copy(prefix.begin(), prefix.end(), p);
    if (!key.empty()) p = std::copy(key.begin(), key.end(), p);
    const char* end = WriteWindowSuffix(p, window, now);
    counter = std::string_view(short_counter, static_cast<size_t>(end - short_counter));
  } else {
    long_counter.append(prefix);
    AppendWindowKey(long_counter, key, window, now);
    counter = long_counter;
  }
  // The counter outlives its window by a tenth, so a late request of the window
  // still finds it; whole seconds, at least one.
  const int64_t expire_ms = window.count() + window.count() / 10;
  const int64_t expire_s = std::max<int64_t>(1, expire_ms / 1000);
  char expire[24];
  const auto [expire_end, ec] = std::to_chars(expire, expire + sizeof expire, expire_s);
  // One round trip, on the connection the requests of the caller's loop share:
  // the counts of one turn of a busy loop go out in one write.
  const std::string_view incr[] = {"INCR", counter};
  const std::string_view expire_cmd[] = {"EXPIRE", counter,
                                         std::string_view(expire, expire_end - expire)};
  char framed[256];
  char* p = framed;
  std::string long_wire;
  std::string_view wire;
  if (FrameCommand(p, framed + sizeof framed, incr) &&
      FrameCommand(p, framed + sizeof framed, expire_cmd)) {
    wire = std::string_view(framed, static_cast<size_t>(p - framed));
  } else {
    AppendCommand(long_wire, incr);
    AppendCommand(long_wire, expire_cmd);
    wire = long_wire;
  }
  auto replies = client->PipelineShared(wire, 2);
  if (replies.size() != 2) throw errors::WithText(ErrRedis, "ratelimit: short pipeline reply");
  for (const auto& r : replies) {
    if (r.IsError()) throw errors::WithText(ErrRedis, "ratelimit: " + r.Str());
  }
  if (!replies[0].IsInteger()) throw errors::WithText(ErrRedis, "ratelimit: INCR gave no integer");
  return replies[0].Int() <= limit;
}

}  // namespace redis

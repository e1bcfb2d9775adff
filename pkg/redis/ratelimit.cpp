#include "pkg/redis/ratelimit.hpp"

#include <algorithm>
#include <string>

namespace redis {
namespace {

int64_t WindowSeconds(std::chrono::milliseconds window) {
  return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(window).count());
}

// INCR and EXPIRE of the window's counter. The counter outlives its window by
// a tenth, so a late request of the window still finds it; whole seconds, at
// least one.
std::vector<std::vector<std::string>> CountCommands(std::string_view key,
                                                    std::chrono::milliseconds window,
                                                    std::chrono::system_clock::time_point now);

// Whether the replies of CountCommands keep the count within the limit.
bool Within(const std::vector<Reply>& replies, int64_t limit) {
  if (replies.size() != 2) throw errors::WithText(ErrRedis, "ratelimit: short pipeline reply");
  for (const auto& r : replies) {
    if (r.IsError()) throw errors::WithText(ErrRedis, "ratelimit: " + r.Str());
  }
  if (!replies[0].IsInteger()) throw errors::WithText(ErrRedis, "ratelimit: INCR gave no integer");
  return replies[0].Int() <= limit;
}

}  // namespace

std::string WindowKey(std::string_view key, std::chrono::milliseconds window,
                      std::chrono::system_clock::time_point now) {
  const int64_t unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string out(key);
  out.push_back(':');
  out += std::to_string(unix_seconds / WindowSeconds(window));
  return out;
}

namespace {

std::vector<std::vector<std::string>> CountCommands(std::string_view key,
                                                    std::chrono::milliseconds window,
                                                    std::chrono::system_clock::time_point now) {
  std::string counter = WindowKey(key, window, now);
  const int64_t expire_ms = window.count() + window.count() / 10;
  const int64_t expire_s = std::max<int64_t>(1, expire_ms / 1000);
  std::vector<std::vector<std::string>> cmds(2);
  cmds[0] = {"INCR", counter};
  cmds[1] = {"EXPIRE", std::move(counter), std::to_string(expire_s)};
  return cmds;
}

}  // namespace

bool Allow(Client* client, std::string_view key, int64_t limit, std::chrono::milliseconds window,
           std::chrono::system_clock::time_point now) {
  if (client == nullptr || limit <= 0) return true;
  // Concurrent requests share the round trip; each still gets its own count.
  return Within(client->SharedPipeline(CountCommands(key, window, now)), limit);
}

void AllowAsync(Client* client, std::string_view key, int64_t limit,
                std::chrono::milliseconds window, std::chrono::system_clock::time_point now,
                std::function<void(bool allowed, std::exception_ptr error)> done) {
  if (client == nullptr || limit <= 0) {
    done(true, nullptr);
    return;
  }
  client->AsyncPipeline(CountCommands(key, window, now),
                        [limit, done = std::move(done)](std::vector<Reply> replies,
                                                        std::exception_ptr err) {
                          if (err) return done(false, err);
                          bool allowed = false;
                          try {
                            allowed = Within(replies, limit);
                          } catch (...) {
                            return done(false, std::current_exception());
                          }
                          done(allowed, nullptr);
                        });
}

}  // namespace redis

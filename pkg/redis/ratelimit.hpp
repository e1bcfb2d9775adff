#pragma once
// Fixed-window request counting: one counter per base key and clock-aligned window.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/redis/redis.hpp"

namespace redis {

// Counts one request under `key` in the window that holds `now` and tells whether
// the count stays within `limit`. Without a client, or with a limit of 0 or less,
// every request is allowed. Throws errors::Error when Redis fails.
bool Allow(Client* client, std::string_view key, int64_t limit, std::chrono::milliseconds window,
           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The same under the key `prefix` followed by `key`, joined where the counter
// is framed (no string made for the whole key).
bool Allow(Client* client, std::string_view prefix, std::string_view key, int64_t limit,
           std::chrono::milliseconds window,
           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The counter key of the window holding `now`: "<key>:<window number>".
std::string WindowKey(std::string_view key, std::chrono::milliseconds window,
                      std::chrono::system_clock::time_point now);

}  // namespace redis

#pragma once
// The Redis side of the idempotency guard: one JSON record per key, claimed by an
// atomic script so that exactly one of several identical requests runs.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/redis/redis.hpp"

namespace redis {

// The key was already used for a request with another fingerprint.
inline const errors::Kind ErrIdempotencyMismatch{
    "idempotency key already used with a different request"};

// A stored answer.
struct IdemResult {
  int status = 0;
  std::string body;
  std::string content_type;
};

struct ClaimOutcome {
  bool acquired = false;             // this request runs
  std::optional<IdemResult> stored;  // a finished answer to replay
  // Neither: another request with the same content is still running.
};

// "idem:v1:<user id>:<route pattern>:<client key>".
std::string IdemKey(int64_t user_id, std::string_view route_pattern, std::string_view client_key);

// Atomically claims the record or reports its state. Throws ErrIdempotencyMismatch
// when the record holds another fingerprint, errors::Error (ErrRedis and others)
// on a Redis failure or an unreadable record.
ClaimOutcome Claim(Client& client, const std::string& key, const std::string& fingerprint,
                   std::chrono::seconds ttl, std::chrono::seconds stale,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Stores the finished answer, replacing the pending record.
void Complete(Client& client, const std::string& key, const std::string& fingerprint,
              std::chrono::seconds ttl, int status, std::string_view body,
              std::string_view content_type,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Replaces a finished record of this fingerprint by a pending one, for a
// request that runs again because the database lacks the record's effect
// (restored to an earlier point). False when the record is no longer that
// finished one (another request took it over first).
bool TakeOver(Client& client, const std::string& key, const std::string& fingerprint,
              std::chrono::seconds ttl,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The finished answer, or none while pending or absent. Throws
// ErrIdempotencyMismatch for a finished record of another fingerprint.
std::optional<IdemResult> Replay(Client& client, const std::string& key,
                                 const std::string& fingerprint);

}  // namespace redis

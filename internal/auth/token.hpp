#pragma once
// Access tokens: 26 random base-32 characters handed to the client once; only
// their SHA-256 digest (64 lower-case hex characters) is ever stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/timeutil/timeutil.hpp"

namespace auth {

inline constexpr std::string_view kTokenableUser = "App\\Models\\User";
inline constexpr std::string_view kTokenName = "api";
inline constexpr std::string_view kTokenAbilities = "*";
inline constexpr size_t kTokenLength = 26;

// One row of personal_access_tokens.
struct Token {
  int64_t id = 0;
  std::string tokenable_type;
  int64_t tokenable_id = 0;
  std::string name;
  std::string token_hash;
  std::string abilities;
  std::optional<timeutil::TimePoint> last_used_at;
  std::optional<timeutil::TimePoint> expires_at;
  timeutil::TimePoint created_at{};
};

struct IssuedToken {
  std::string token;   // for the client only
  std::string digest;  // what is stored
};

// A fresh token from the system's secure random source, with its digest.
IssuedToken IssueToken();
// SHA-256 of the bytes as given, lower-case hex.
std::string HashToken(std::string_view token);

}  // namespace auth

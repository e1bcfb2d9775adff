#pragma once
// bcrypt hashing of passwords and one-time codes (cost 10).
#include <string>
#include <string_view>

namespace auth {

inline constexpr int kBcryptCost = 10;

// A "$2b$10$..." hash with a fresh salt. Throws errors::Error when the input
// holds a NUL byte (it would be cut there) or hashing fails.
std::string HashPassword(std::string_view plain);
// Whether plain matches a bcrypt hash; any other hash form never matches.
bool CheckPassword(std::string_view hash, std::string_view plain);

}  // namespace auth

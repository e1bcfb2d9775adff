#include "internal/auth/passwords.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

namespace auth {
namespace {

constexpr std::array<std::string_view, 12> kCommonPasswords = {
    "12345678",  "123456789", "1234567890", "password", "password1", "password123",
    "qwerty123", "11111111",  "abc12345",   "iloveyou", "admin123",  "letmein1"};

bool Common(std::string_view password) {
  // Every listed entry is ASCII, and no other character lower-cases onto an
  // ASCII letter that they use, so ASCII folding decides the same as full folding.
  std::string lower(password);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view entry : kCommonPasswords) {
    if (lower == entry) return true;
  }
  return false;
}

}  // namespace

bool WeakPassword(std::string_view password) {
  if (Common(password)) return true;
  bool upper = false, lower = false, digit = false, other = false;
  const auto* s = reinterpret_cast<const uint8_t*>(password.data());
  const auto n = static_cast<int32_t>(password.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);  // a negative c marks one byte of an invalid sequence
    if (c < 0) {
      other = true;
    } else if (u_isupper(c)) {
      upper = true;
    } else if (u_islower(c)) {
      lower = true;
    } else if (u_isdigit(c)) {
      digit = true;
    } else {
      other = true;
    }
  }
  return int(upper) + int(lower) + int(digit) + int(other) < 2;
}

bool ValidEmail(std::string_view text) {
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at == text.size() - 1) return false;
  return text.find('.', at + 1) != std::string_view::npos;
}

}  // namespace auth

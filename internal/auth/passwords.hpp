#pragma once
// The password and e-mail rules that sign-in, registration, password reset,
// profile changes and user administration share.
#include <cstddef>
#include <string_view>

namespace auth {

inline constexpr size_t kMinPasswordBytes = 8;
inline constexpr std::string_view kMsgPasswordTooShort = "password must be at least 8 characters";
inline constexpr std::string_view kMsgPasswordWeak =
    "password is too common or too simple to be allowed";

// True for a common password (compared lower-cased) or one that mixes fewer
// than two kinds of character: upper-case letters, lower-case letters, decimal
// digits, anything else. Bytes outside valid UTF-8 count as "anything else".
// Length is not looked at: callers apply kMinPasswordBytes first.
bool WeakPassword(std::string_view password);

// The loose e-mail form: an '@' that is neither the first nor the last
// character, with a '.' somewhere after it. Nothing else is checked.
bool ValidEmail(std::string_view text);

}  // namespace auth

#pragma once
// Normalising user-typed text (e-mail addresses, names, codes). Internal to
// this package.
#include <string>
#include <string_view>

namespace auth {

// Without leading and trailing Unicode white space.
std::string TrimSpace(std::string_view s);
// Each code point mapped to its lower-case form; bytes outside valid UTF-8 are
// kept as they are.
std::string LowerText(std::string_view s);
// ASCII letters upper-cased; for codes and tokens that are ASCII by nature.
std::string UpperASCII(std::string_view s);

}  // namespace auth

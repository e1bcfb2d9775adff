#pragma once
// Small text routines of the administration package.
#include <cstddef>
#include <string>
#include <string_view>

namespace sysadmin {

// Surrounding white space removed.
std::string Trim(std::string_view s);
// Nothing but white space.
bool IsBlank(std::string_view s);
// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8: how error messages quote
// names.
std::string Quote(std::string_view s);
// Valid UTF-8 without NUL: every byte that is not part of a valid sequence,
// and every NUL, becomes U+FFFD. Text columns refuse anything else.
std::string ValidUTF8(std::string_view s);
// At most max_bytes bytes, cut before a character that would not fit whole, so
// valid UTF-8 stays valid.
std::string CutUTF8(std::string_view s, size_t max_bytes);

}  // namespace sysadmin

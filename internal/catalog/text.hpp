#pragma once
// Text rules of the catalogue that need full Unicode: trimming white space and
// the product-code prefix of a category name.
#include <string>
#include <string_view>

namespace catalog {

// Removes Unicode white space (White_Space property) at both ends.
std::string TrimSpace(std::string_view s);

// Each code point lower-cased on its own (simple Unicode mapping).
std::string LowerCase(std::string_view s);

// The first three letters (any script) of the upper-cased name, or all of them
// when there are fewer; "PRD" when the name has no letter. Each code point is
// upper-cased on its own (simple Unicode mapping), so "Ümran" gives "ÜMR".
std::string CategoryPrefix(std::string_view name);

}  // namespace catalog

#pragma once
// Regular-expression checks for tests (ECMAScript syntax). std::regex is
// instantiated here once: each test file that used it directly paid about
// three seconds of compile time for it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textmatch {

// Whether the whole of `text` matches `pattern`.
bool FullMatch(std::string_view text, std::string_view pattern);
// The groups of a whole match (group 0 is the text), or nullopt.
std::optional<std::vector<std::string>> Match(std::string_view text, std::string_view pattern);
// The groups of the first match inside `text`, or nullopt.
std::optional<std::vector<std::string>> Search(std::string_view text, std::string_view pattern);
// The groups of every match inside `text`, in order.
std::vector<std::vector<std::string>> SearchAll(std::string_view text, std::string_view pattern);

}  // namespace textmatch

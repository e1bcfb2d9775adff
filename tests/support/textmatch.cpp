/*
 * Compiles the pattern on each call, runs it over the caller's characters in place and returns
 * groups as owned strings, which outlive the text; a malformed pattern throws std::regex_error.
 */
#include "tests/support/textmatch.hpp"

#include <regex>

namespace textmatch {
namespace {

std::vector<std::string> Groups(const std::match_results<std::string_view::const_iterator>& m) {
  std::vector<std::string> out;
  out.reserve(m.size());
  // A group that took no part in the match becomes an empty string, so indices stay those of the
  // pattern: "(a)|(b)" on "b" gives "b", "", "b".
  for (const auto& g : m) out.push_back(g.str());
  return out;
}

}  // namespace

bool FullMatch(std::string_view text, std::string_view pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
}

std::optional<std::vector<std::string>> Match(std::string_view text, std::string_view pattern) {
  const std::regex re(pattern.begin(), pattern.end());
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, re)) return std::nullopt;
  return Groups(m);
}

std::optional<std::vector<std::string>> Search(std::string_view text, std::string_view pattern) {
  const std::regex re(pattern.begin(), pattern.end());
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, re)) return std::nullopt;
  return Groups(m);
}

std::vector<std::vector<std::string>> SearchAll(std::string_view text, std::string_view pattern) {
  const std::regex re(pattern.begin(), pattern.end());
  std::vector<std::vector<std::string>> out;
  // The iterator points to `re`, which must therefore outlive the loop; it moves on even after an
  // empty match, so "x*" still ends.
  for (std::regex_iterator<std::string_view::const_iterator> it(text.begin(), text.end(), re), end;
       it != end; ++it) {
    out.push_back(Groups(*it));
  }
  return out;
}

}  // namespace textmatch

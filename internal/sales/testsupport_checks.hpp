#pragma once
// Two small checks the sales tests share: a decimal from its text, and the
// text of what a call throws.
#include <exception>
#include <string>
#include <string_view>

#include "pkg/decimal/decimal.hpp"

namespace sales::test_checks {

inline decimal::Decimal D(std::string_view s) { return decimal::Decimal::Parse(s); }

// Runs fn and returns the text of what it throws ("" when nothing).
template <class F>
std::string Failure(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace sales::test_checks

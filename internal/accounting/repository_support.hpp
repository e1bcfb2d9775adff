#pragma once
// Shared steps of the accounting repositories' statements.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "internal/accounting/repository.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {

// Runs f; a database failure leaves as the mapped accounting error.
template <class F>
auto Mapped(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    if (auto mapped = MapErr(e)) throw *mapped;
    throw;
  }
}

// The one row a statement returns; ErrNoRows when there is none.
template <class T>
T One(database::Result res) {
  auto row = database::ScanFirst<T>(std::move(res));
  if (!row) throw errors::Error(database::ErrNoRows);
  return std::move(*row);
}

// A YYYY-MM-DD text as the date parameter; none when empty (or unreadable,
// which the service has refused already).
inline std::optional<std::string> DateParam(const std::string& s) {
  auto d = timeutil::BusinessClock::ParseDate(s);
  if (!d) return std::nullopt;
  return timeutil::BusinessClock::FormatDate(*d);
}

}  // namespace accounting

#pragma once
// Shared steps of the accounting repositories' statements.
#include <exception>
#include <utility>

#include "internal/accounting/repository.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"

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

}  // namespace accounting

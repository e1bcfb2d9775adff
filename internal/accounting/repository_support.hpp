#pragma once
// Shared steps of the accounting repositories' statements.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounting/book_store.hpp"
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

// A PostgreSQL array literal of the ids; none stays SQL null.
inline std::optional<std::string> IDArray(const std::optional<std::vector<int64_t>>& ids) {
  if (!ids) return std::nullopt;
  std::string out = "{";
  for (size_t i = 0; i < ids->size(); ++i) {
    if (i) out += ',';
    out += std::to_string((*ids)[i]);
  }
  return out + "}";
}

}  // namespace accounting

// The columns of journal_entries in table order, as JournalEntry reads them.
#define ACCOUNTING_JOURNAL_COLUMNS                                                            \
  "id, journal_number, journal_type, entry_date, reference, description, status, store_id, "  \
  "total_debit, total_credit, created_by, posted_by, posted_at, reversed_at, reversal_of, "   \
  "reversal_entry_id, source_type, source_id, created_at, updated_at"

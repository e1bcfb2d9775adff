/*
 * Draws counter values and turns them into printed document numbers and customer codes. For a
 * monthly number the clock picks the month, the injected sequence gives the counter and the
 * formatter joins both; customer codes skip the clock and use one fixed bucket, so they do not
 * restart. The block draws return bare counters and leave the printing to the caller. Failures of
 * a draw are wrapped with the name of the sequence before they go up.
 */
#include "internal/sales/numbers.hpp"

#include <cstdio>

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/seq/seq.hpp"

namespace sales {

std::string FormatMonthlyNumber(std::string_view prefix, date::year_month_day month,
                                int64_t counter) {
  return seq::MonthlyNumber(prefix, month, counter);
}

std::string FormatCustomerCode(std::string_view key, int64_t counter) {
  char buf[32];
  // The width is a minimum: 7 prints as "-007" and 1000 as "-1000". The buffer has room for every
  // 64-bit value.
  std::snprintf(buf, sizeof buf, "-%03lld", static_cast<long long>(counter));
  return std::string(key) + buf;
}

std::string DrawMonthlyNumber(const Seq& seq, const timeutil::BusinessClock& clock,
                              std::string_view key, std::string_view prefix, database::DBTX* db) {
  // One reading of the clock: the bucket and the printed month always agree.
  const date::year_month_day month = seq::MonthStart(clock.Today());
  int64_t counter = 0;
  try {
    // The key selects the counter and the prefix is only printed, so two prefixes under one key
    // take turns in one series.
    counter = seq(key, month, db);
  } catch (const std::exception& e) {
    throw errors::Wrap(std::string(prefix) + " number sequence", e);
  }
  return FormatMonthlyNumber(prefix, month, counter);
}

std::string Core::OrderCode(std::string_view key, std::string_view prefix,
                               database::DBTX* db) const {
  return DrawMonthlyNumber(seq_, clock_, key, prefix, db);
}

std::vector<int64_t> Core::DrawNumbers(database::DBTX& db,
                                       std::span<const seq::Draw> draws) const {
  try {
    return seq::NextBlocks(db, draws);
  } catch (const std::exception& e) {
    throw errors::Wrap("number sequences", e);
  }
}

// Sends the given statement and the draw in one pipeline, which saves a round trip. Results come
// back in the order pushed: the first is handed on unread, the second holds the counters.
std::pair<database::Result, std::vector<int64_t>> Core::IDsAndNumbers(
    database::DBTX& db, database::Statement before, std::span<const seq::Draw> draws) const {
  try {
    std::vector<database::Statement> both;
    both.push_back(std::move(before));
    both.push_back(seq::NextBlocksStatement(draws));
    std::vector<database::Result> got;
    try {
      got = db.RunPipeline(both);
    } catch (const std::exception& e) {
      // As the draw alone names its failure (the ids' nextval has none of
      // its own to speak of).
      throw errors::Wrap(seq::DrawName(draws), e);
    }
    std::vector<int64_t> first = seq::NextBlocksFrom(draws, got[1]);
    return {std::move(got[0]), std::move(first)};
  } catch (const std::exception& e) {
    throw errors::Wrap("number sequences", e);
  }
}

std::string Core::PrefixedCode(std::string_view key, std::string_view prefix,
                                  database::DBTX* db) const {
  return OrderCode(key, prefix, db);
}

std::string Core::CustCode(std::string_view key, database::DBTX* db) const {
  int64_t counter = 0;
  try {
    counter = seq_(key, seq::kFixedBucket, db);
  } catch (const std::exception& e) {
    throw errors::Wrap(std::string(key) + " code sequence", e);
  }
  return FormatCustomerCode(key, counter);
}

int64_t Core::CreateBuyerCustomer(database::DBTX& db, const std::string& name,
                                     const std::string& email, int64_t user_id) const {
  const std::optional<std::string> mail =
      email.empty() ? std::nullopt : std::optional<std::string>(email);
  // The loop ends only by returning or throwing. With five codes already taken the sixth attempt
  // succeeds; when the fiftieth is taken too, its error goes to the caller. Errors other than a
  // taken code are rethrown at once.
  for (int attempt = 1;; ++attempt) {
    const std::string code = CustCode(kSeqCustomer, &db);
    try {
      return store_->CreateCustomerForUser(&db, code, name, mail, user_id);
    } catch (const errors::Error& e) {
      // A code taken by hand: the next draw gives the next code.
      if (!errors::Is(e, ErrCustomerCodeTaken) || attempt >= kCustomerCodeAttempts) throw;
    }
  }
}

}  // namespace sales

#pragma once
// The general ledger and the trial balance: reads only, on the pool.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "internal/accounting/ledger/model.hpp"
#include "internal/accounting/ledger/store.hpp"
#include "internal/accounting/model.hpp"

namespace accounting {

// The general ledger as it is read, for answers too large to hold: the
// outline first, then the entries one at a time in report order.
class LedgerStream {
 public:
  explicit LedgerStream(LedgerReport outline,
                        std::unique_ptr<LedgerStore::LedgerLineCursor> lines);
  // The report without entries: dates, totals, and every account in report
  // order with its opening and ending balance.
  const LedgerReport& Outline() const { return outline_; }
  // The next entry, with the index of its account in the outline; false at the end.
  bool Next(size_t& account, LedgerEntry& entry);

 private:
  LedgerReport outline_;
  std::unique_ptr<LedgerStore::LedgerLineCursor> lines_;
  std::vector<AcctLedgerLinesRow> batch_;
  size_t at_ = 0;
  size_t account_ = 0;
  bool started_ = false;
  decimal::Decimal balance_;
};

class LedgerService {
 public:
  explicit LedgerService(std::shared_ptr<LedgerStore> store);

  // Per account: the opening balance before DateFrom, the period's lines with
  // the running balance, the ending balance; a scoped caller sees only the
  // journals of its stores.
  LedgerReport Ledger(const Context& ctx, LedgerFilter f) const;
  // The same report as a stream over one snapshot, holding a connection until
  // it is read or dropped; the checks and failures of Ledger come here first.
  std::unique_ptr<LedgerStream> OpenLedger(const Context& ctx, LedgerFilter f) const;
  // The sums of the posted and reversed journals per account; no store scope.
  accounting::TrialBalance TrialBalance(const Context& ctx, const std::string& date_from,
                                        const std::string& date_to) const;

 private:
  std::shared_ptr<LedgerStore> store_;
};

}  // namespace accounting

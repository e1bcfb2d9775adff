#pragma once
// Data access of the general ledger and the trial balance: reads on the pool.
// Every failure passes through MapErr.
#include <memory>
#include <string>
#include <vector>

#include "internal/accounting/ledger/model.hpp"

namespace database {
class Pool;
}

namespace accounting {

class LedgerStore {
 public:
  virtual ~LedgerStore() = default;
  // The filter's lines by account code, entry date, journal id and line id.
  virtual std::vector<AcctLedgerLinesRow> LedgerLines(const LedgerFilter& f) = 0;
  // Per account, the balance on its normal side of the filter's lines dated
  // before DateFrom (whose date range does not apply).
  virtual std::vector<AcctLedgerOpeningRow> LedgerOpening(const LedgerFilter& f) = 0;
  // Per account with a debit or credit, the sums of the posted and reversed
  // journals in range (empty bounds: open), by account code.
  virtual std::vector<AcctTrialBalanceRow> TrialBalanceRows(const std::string& date_from,
                                                            const std::string& date_to) = 0;
  // The filter's ledger read in one snapshot on one connection, held until
  // the snapshot is dropped: the opening rows (only with DateFrom), the sums
  // per account in the period, and the lines through a cursor, a batch at a
  // time, by account code (byte order), entry date, journal id and line id.
  struct LedgerLineCursor {
    virtual ~LedgerLineCursor() = default;
    // The next batch; empty once every line was read (the connection is then given back).
    virtual std::vector<AcctLedgerLinesRow> Next() = 0;
  };
  struct LedgerSnapshot {
    std::vector<AcctLedgerOpeningRow> openings;
    std::vector<AcctTrialBalanceRow> sums;  // the period's, per account with lines
    std::unique_ptr<LedgerLineCursor> lines;
  };
  virtual LedgerSnapshot OpenLedger(const LedgerFilter& f) = 0;
};

class LedgerRepository : public LedgerStore {
 public:
  explicit LedgerRepository(std::shared_ptr<database::Pool> pool);

  std::vector<AcctLedgerLinesRow> LedgerLines(const LedgerFilter& f) override;
  std::vector<AcctLedgerOpeningRow> LedgerOpening(const LedgerFilter& f) override;
  LedgerSnapshot OpenLedger(const LedgerFilter& f) override;
  std::vector<AcctTrialBalanceRow> TrialBalanceRows(const std::string& date_from,
                                                    const std::string& date_to) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace accounting

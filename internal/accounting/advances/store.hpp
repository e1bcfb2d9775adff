#pragma once
// Data access of customer deposits and supplier advances. Methods that take a
// handle run on the caller's transaction; the others run one statement on the
// pool. Every failure passes through MapErr.
#include <date/date.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounting/advances/model.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace accounting {

struct CreateAdvanceParams {
  std::string advance_number;
  std::string advance_type;
  std::optional<int64_t> customer_id;
  std::optional<int64_t> supplier_id;
  decimal::Decimal amount;
  std::string status;
  date::year_month_day advance_date{};
  std::optional<std::string> notes;
  std::optional<int64_t> journal_entry_id;
  std::optional<int64_t> created_by;
};

struct CreateAdvanceTxnParams {
  int64_t advance_id = 0;
  std::string txn_type;
  decimal::Decimal amount;
  std::optional<std::string> reference;
  std::optional<int64_t> invoice_id;
  std::optional<int64_t> purchase_order_id;
  std::optional<int64_t> journal_entry_id;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};

class AdvanceStore {
 public:
  virtual ~AdvanceStore() = default;
  // On the pool; the filter already normalised (status aliases resolved).
  virtual int64_t CountAdvances(const AdvanceFilter& f) = 0;
  // Id descending, one page, with the party names.
  virtual std::vector<AdvanceRow> ListAdvances(const AdvanceFilter& f) = 0;
  // With the party names; ErrNotFound when there is none.
  virtual AdvanceRow GetAdvance(int64_t id) = 0;
  // Locked for update, without names; ErrNotFound when there is none.
  virtual AdvanceRow LockAdvance(database::DBTX& db, int64_t id) = 0;
  virtual AdvanceRow CreateAdvance(database::DBTX& db, const CreateAdvanceParams& p) = 0;
  // Also sets updated_at; the rows touched are not examined.
  virtual void SetAdvanceAmounts(database::DBTX& db, int64_t id,
                                 const decimal::Decimal& allocated,
                                 const decimal::Decimal& refunded, const std::string& status) = 0;
  virtual AdvanceTxnRow CreateAdvanceTxn(database::DBTX& db, const CreateAdvanceTxnParams& p) = 0;
  // On the pool, id ascending.
  virtual std::vector<AdvanceTxnRow> ListAdvanceTxns(int64_t advance_id) = 0;
};

class AdvanceRepository : public AdvanceStore {
 public:
  explicit AdvanceRepository(std::shared_ptr<database::Pool> pool);

  int64_t CountAdvances(const AdvanceFilter& f) override;
  std::vector<AdvanceRow> ListAdvances(const AdvanceFilter& f) override;
  AdvanceRow GetAdvance(int64_t id) override;
  AdvanceRow LockAdvance(database::DBTX& db, int64_t id) override;
  AdvanceRow CreateAdvance(database::DBTX& db, const CreateAdvanceParams& p) override;
  void SetAdvanceAmounts(database::DBTX& db, int64_t id, const decimal::Decimal& allocated,
                         const decimal::Decimal& refunded, const std::string& status) override;
  AdvanceTxnRow CreateAdvanceTxn(database::DBTX& db, const CreateAdvanceTxnParams& p) override;
  std::vector<AdvanceTxnRow> ListAdvanceTxns(int64_t advance_id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace accounting

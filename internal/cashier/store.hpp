#pragma once
// The data access of the cashier service, and the repository over the pool
// that implements it. The repository also serves the till's two ports of the
// sales service (shift guard and refund drawer), on the caller's transaction.
//
// Every method but Begin takes a handle: the caller's transaction, or nullptr
// for the pool. Single-row reads throw ErrNotFound when there is no row.
// Database errors pass through unchanged (SQLSTATE and constraint kept).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/cashier/model.hpp"
#include "pkg/database/database.hpp"

namespace cashier {

using Tx = database::Tx;

struct CreateShiftParams {
  std::string shift_number;
  int64_t cashier_id = 0;
  Decimal opening_cash;
  std::optional<std::string> notes;
  std::optional<int64_t> store_id;
};

struct ListFilter {
  int64_t cashier_id = 0;  // 0 or less: every cashier
  std::string status;      // empty: every status
  // When given, only shifts bound to one of these stores.
  std::optional<std::vector<int64_t>> store_ids;
  int64_t limit = 20;
  int64_t offset = 0;
};

struct DrawerTotals {
  Decimal cash_in;
  Decimal cash_out;
};

struct CreateDrawerEntryParams {
  int64_t shift_id = 0;
  std::string type;
  Decimal amount;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};

struct CloseShiftParams {
  int64_t id = 0;
  Decimal actual_cash;
  Decimal variance;
  std::string notes;  // appended on a line of its own; empty leaves the notes
};

class Store {
 public:
  virtual ~Store() = default;

  virtual std::unique_ptr<Tx> Begin() = 0;

  // ---- shifts ----
  virtual CashierShift CreateShift(database::DBTX* db, const CreateShiftParams& p) = 0;
  // Sets register and store of one shift.
  virtual CashierShift SetShiftBinding(database::DBTX* db, int64_t id,
                                       std::optional<int64_t> register_id,
                                       std::optional<int64_t> store_id) = 0;
  virtual CashierShift GetShiftByID(database::DBTX* db, int64_t id) = 0;
  // Holds the row lock to the end of the transaction.
  virtual CashierShift GetShiftByIDForUpdate(database::DBTX* db, int64_t id) = 0;
  virtual CashierShift GetOpenShiftByCashier(database::DBTX* db, int64_t cashier_id) = 0;
  virtual CashierShift GetOpenShiftByCashierForUpdate(database::DBTX* db, int64_t cashier_id) = 0;
  // Newest first.
  virtual std::vector<ListCashierShiftsRow> ListShifts(database::DBTX* db, const ListFilter& f) = 0;
  // Limit and offset are not looked at.
  virtual int64_t CountShifts(database::DBTX* db, const ListFilter& f) = 0;

  // ---- stores ----
  virtual bool IsStoreActive(database::DBTX* db, int64_t store_id) = 0;
  virtual bool IsUserInActiveStore(database::DBTX* db, int64_t user_id, int64_t store_id) = 0;
  // Ascending store ids.
  virtual std::vector<int64_t> ActiveStoresForUser(database::DBTX* db, int64_t user_id) = 0;

  // ---- drawer and sales figures ----
  virtual DrawerEntry CreateDrawerEntry(database::DBTX* db, const CreateDrawerEntryParams& p) = 0;
  // Oldest first.
  virtual std::vector<DrawerEntry> ListDrawerEntries(database::DBTX* db, int64_t shift_id) = 0;
  virtual DrawerTotals SumDrawerByShift(database::DBTX* db, int64_t shift_id) = 0;
  // Only shifts with entries have a row; nothing is read for no ids.
  virtual std::map<int64_t, DrawerTotals> SumDrawerByShifts(database::DBTX* db,
                                                            const std::vector<int64_t>& ids) = 0;
  // Payments against invoices of the shift's orders that are not cancelled.
  virtual Decimal SumCashSalesByShift(database::DBTX* db, int64_t shift_id) = 0;
  virtual Decimal SumNonCashSalesByShift(database::DBTX* db, int64_t shift_id) = 0;
  // The cash the shift's cancelled orders brought in: their positive cash
  // payments (a void's refund leaves the till as a cash_out entry).
  virtual Decimal SumVoidedCashByShift(database::DBTX* db, int64_t shift_id) = 0;
  // Orders of the shift that are not cancelled.
  virtual int64_t CountOrdersByShift(database::DBTX* db, int64_t shift_id) = 0;

  // ---- closing ----
  // ErrNotFound when no row changed.
  virtual void CloseShift(database::DBTX* db, const CloseShiftParams& p) = 0;
  virtual void RecordClosureAudit(database::DBTX* db, int64_t shift_id,
                                  const ClosureAudit& audit) = 0;
  // Oldest first.
  virtual std::vector<ClosureAudit> ListClosureAudit(database::DBTX* db, int64_t shift_id) = 0;

  // ---- orders ----
  // ErrNotFound when no order changed.
  virtual void SetSalesOrderShift(database::DBTX* db, int64_t order_id, int64_t shift_id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;
  CashierShift CreateShift(database::DBTX* db, const CreateShiftParams& p) override;
  CashierShift SetShiftBinding(database::DBTX* db, int64_t id, std::optional<int64_t> register_id,
                               std::optional<int64_t> store_id) override;
  CashierShift GetShiftByID(database::DBTX* db, int64_t id) override;
  CashierShift GetShiftByIDForUpdate(database::DBTX* db, int64_t id) override;
  CashierShift GetOpenShiftByCashier(database::DBTX* db, int64_t cashier_id) override;
  CashierShift GetOpenShiftByCashierForUpdate(database::DBTX* db, int64_t cashier_id) override;
  std::vector<ListCashierShiftsRow> ListShifts(database::DBTX* db, const ListFilter& f) override;
  int64_t CountShifts(database::DBTX* db, const ListFilter& f) override;
  bool IsStoreActive(database::DBTX* db, int64_t store_id) override;
  bool IsUserInActiveStore(database::DBTX* db, int64_t user_id, int64_t store_id) override;
  std::vector<int64_t> ActiveStoresForUser(database::DBTX* db, int64_t user_id) override;
  DrawerEntry CreateDrawerEntry(database::DBTX* db, const CreateDrawerEntryParams& p) override;
  std::vector<DrawerEntry> ListDrawerEntries(database::DBTX* db, int64_t shift_id) override;
  DrawerTotals SumDrawerByShift(database::DBTX* db, int64_t shift_id) override;
  std::map<int64_t, DrawerTotals> SumDrawerByShifts(database::DBTX* db,
                                                    const std::vector<int64_t>& ids) override;
  Decimal SumCashSalesByShift(database::DBTX* db, int64_t shift_id) override;
  Decimal SumNonCashSalesByShift(database::DBTX* db, int64_t shift_id) override;
  Decimal SumVoidedCashByShift(database::DBTX* db, int64_t shift_id) override;
  int64_t CountOrdersByShift(database::DBTX* db, int64_t shift_id) override;
  void CloseShift(database::DBTX* db, const CloseShiftParams& p) override;
  void RecordClosureAudit(database::DBTX* db, int64_t shift_id, const ClosureAudit& audit) override;
  std::vector<ClosureAudit> ListClosureAudit(database::DBTX* db, int64_t shift_id) override;
  void SetSalesOrderShift(database::DBTX* db, int64_t order_id, int64_t shift_id) override;

  // ---- the till's ports, only on the caller's transaction (refund.cpp) ----
  // Locks the shift a point-of-sale sale is rung on: it must have an active
  // store inside the caller's scope, belong to the caller (no override for
  // administrators or owners) and be open. The lock holds until the caller's
  // transaction ends. Returns the locked shift's store.
  int64_t LockOpenShift(const Context& ctx, database::DBTX* db, int64_t shift_id);
  // Writes a cash refund as a cash_out entry by the caller, on the shift's
  // cashier's open shift (administrators and owners may act on any).
  void RecordCashRefund(const Context& ctx, database::DBTX* db, int64_t shift_id,
                        const Decimal& amount, const std::string& note);

 private:
  database::DBTX& On(database::DBTX* db) { return db ? *db : *pool_; }

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace cashier

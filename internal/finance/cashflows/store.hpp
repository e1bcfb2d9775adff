#pragma once
// The cash-flow book's store port and its PostgreSQL repository. Operations
// that take a handle run on the caller's transaction; the others run on the
// pool. A read or write of one row that finds none throws ErrNotFound.
#include <cstdint>
#include <memory>

#include "internal/finance/cashflows/model.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace finance {

class CashflowStore {
 public:
  virtual ~CashflowStore() = default;

  // Read committed, read-write; rolls back unless committed.
  virtual std::unique_ptr<database::Tx> Begin() = 0;

  // Database errors pass MapFinanceError (a locked month, a generated entry).
  // `stores` nullopt: every entry; a list: only entries of those stores.
  // The new id.
  virtual int64_t CreateCashflow(database::DBTX& db, const Cashflow& c) = 0;
  // The twelve book columns, on the pool; ErrNotFound when missing or out of scope.
  virtual Cashflow CashflowByID(int64_t id, const CashflowStoreIDs& stores) = 0;
  // The same read, locked for update.
  virtual Cashflow LockCashflow(database::DBTX& db, int64_t id, const CashflowStoreIDs& stores) = 0;
  // Whether an entry reverses this one.
  virtual bool CashflowAlreadyReversed(database::DBTX& db, int64_t id) = 0;
  // Sets the five book values and updated_at; the row as read after.
  virtual Cashflow UpdateCashflow(database::DBTX& db, int64_t id, const Cashflow& values) = 0;
  // ErrNotFound when nothing was deleted.
  virtual void DeleteCashflow(database::DBTX& db, int64_t id) = 0;
  // Summary, count, then page: three reads on the pool.
  virtual CashflowPage ListCashflows(const CashflowFilter& f) = 0;
};

class CashflowRepository : public CashflowStore {
 public:
  explicit CashflowRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  int64_t CreateCashflow(database::DBTX& db, const Cashflow& c) override;
  Cashflow CashflowByID(int64_t id, const CashflowStoreIDs& stores) override;
  Cashflow LockCashflow(database::DBTX& db, int64_t id, const CashflowStoreIDs& stores) override;
  bool CashflowAlreadyReversed(database::DBTX& db, int64_t id) override;
  Cashflow UpdateCashflow(database::DBTX& db, int64_t id, const Cashflow& values) override;
  void DeleteCashflow(database::DBTX& db, int64_t id) override;
  CashflowPage ListCashflows(const CashflowFilter& f) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace finance

#pragma once
// The data access of the sales service, and the repository over the pool that
// implements it. The sales service reaches the database only through Store
// and opens its transactions through it.
//
// Conventions for every method:
// - A method that takes `database::DBTX& db` runs on that handle, normally the
//   caller's transaction (a Tx), so its work commits or rolls back with the
//   caller; where a method may also run alone, it takes `database::DBTX* db`
//   and nullptr means the pool.
// - Single-row reads throw ErrNotFound (errors.hpp) when there is no row,
//   unless the method's comment says otherwise.
// - Database errors pass through unchanged (with SQLSTATE and constraint), so
//   the error mapping can recognise the closed-shift guard.
//
// The methods are added by the flows that need them, each in a block of its
// own below (orders and lines; numbers, customers and stock; invoices and
// payments), with the SQL in repository_*.cpp files.
#include <cstdint>
#include <memory>

#include "internal/sales/model.hpp"
#include "internal/sales/stock.hpp"
#include "pkg/database/database.hpp"

namespace sales {

// The transaction handle Begin returns: Commit, Exec, Query, QueryRow,
// Rollback; it rolls back when destroyed uncommitted. It is also the handle
// every method that takes one runs on.
using Tx = database::Tx;

class Store {
 public:
  virtual ~Store() = default;

  // A transaction on the pool with the database's default options.
  virtual std::unique_ptr<Tx> Begin() = 0;

  // ---- orders, lines, statuses, customers, stores (storage) ----

  // ---- numbers, customer codes and stock rows (pricing and stock) ----

  // The live customer CUS-000, created (or revived when deleted) when
  // missing; ErrNotFound when that fails, whatever the failure. nullptr: the pool.
  virtual int64_t WalkInCustomerID(database::DBTX* db) = 0;
  // Inserts the buyer's retail customer under the code. When the code is
  // taken: the user's live customer if another request created it meanwhile,
  // else ErrCustomerCodeTaken. nullptr: the pool.
  virtual int64_t CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                        const std::string& name,
                                        const std::optional<std::string>& email,
                                        int64_t user_id) = 0;
  // Inserts the pair at zero unless it has a row.
  virtual void EnsureStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) = 0;
  // The pair's row locked FOR UPDATE; ErrNotFound when there is none.
  virtual StockRow LockStockForUpdate(database::DBTX& db, int64_t product_id,
                                      int64_t warehouse_id) = 0;
  // Writes both quantities and the stamps; ErrNotFound when no row changed.
  virtual void SetStockQuantity(database::DBTX& db, int64_t stock_id, const Decimal& quantity,
                                const Decimal& reserved_quantity) = 0;
  // The selling price of a live product; ErrNotFound when there is none.
  // nullptr: the pool. (Belongs with the storage block's product reads.)
  virtual Decimal ProductSellingPrice(database::DBTX* db, int64_t product_id) = 0;

  // ---- invoices and payments (invoices) ----
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;

  // ---- orders, lines, statuses, customers, stores (storage) ----

  // ---- numbers, customer codes and stock rows (pricing and stock) ----
  int64_t WalkInCustomerID(database::DBTX* db) override;
  int64_t CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                const std::string& name, const std::optional<std::string>& email,
                                int64_t user_id) override;
  void EnsureStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) override;
  StockRow LockStockForUpdate(database::DBTX& db, int64_t product_id,
                              int64_t warehouse_id) override;
  void SetStockQuantity(database::DBTX& db, int64_t stock_id, const Decimal& quantity,
                        const Decimal& reserved_quantity) override;
  Decimal ProductSellingPrice(database::DBTX* db, int64_t product_id) override;

  // ---- invoices and payments (invoices) ----

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sales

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

  // ---- invoices and payments (invoices) ----
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;

  // ---- orders, lines, statuses, customers, stores (storage) ----

  // ---- numbers, customer codes and stock rows (pricing and stock) ----

  // ---- invoices and payments (invoices) ----

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sales

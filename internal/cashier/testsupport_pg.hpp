/*
 * Gives a test fixture a fresh database and short helpers that insert rows with plain SQL and hand
 * back their ids. OpenDatabase has to run first, since the helpers all go through the pool it
 * opens and orders carry the customer id it looks up. The ids chain the rows together: a user and
 * store lead to a shift, the shift to an order with its invoice, and the invoice to its payments.
 */
#pragma once
// Database fixtures of the cashier tests: users, stores, shifts and the
// point-of-sale orders, invoices and payments a shift's figures are read from
// (plain SQL, as any writer would put them there).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace cashier::testing {

class CashierDB : public ::testing::Test {
 protected:
  void OpenDatabase(const char* hint) {
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase(hint)));
    // The customer coded CUS-000 must already be in the fresh database, because nothing here
    // inserts it.
    customer_ = pool_->QueryRow("SELECT id FROM customers WHERE code = 'CUS-000'").Int64(0);
  }

  int64_t User(const std::string& name, const std::string& role) {
    auth::CreateUserParams p{name, name + "@example.com", "$2b$10$notarealhash",
                             role, std::nullopt,          true};
    return auth::CreateUser(*pool_, p).id;
  }

  // The warehouse goes in first because the store row refers to its id. The code doubles as the
  // name of both rows.
  int64_t Store(const std::string& code, bool active = true) {
    const int64_t warehouse =
        pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id", code)
            .Int64(0);
    return pool_
        ->QueryRow(
            "INSERT INTO stores (code, name, is_active, warehouse_id) VALUES ($1, $1, $2, $3) "
            "RETURNING id",
            code, active, warehouse)
        .Int64(0);
  }

  void Member(int64_t store, int64_t user) {
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, user);
  }

  // An open shift written directly, as any writer could.
  int64_t RawShift(int64_t cashier, std::optional<int64_t> store,
                   const std::string& opening = "0") {
    // The number draws a value from the id sequence, so repeated calls get different numbers; it
    // need not match the returned id.
    return pool_
        ->QueryRow(
            "INSERT INTO cashier_shifts (shift_number, cashier_id, opening_cash, store_id) "
            "VALUES ('RAW-' || nextval('cashier_shifts_id_seq'), $1, $2::numeric, $3) "
            "RETURNING id",
            cashier, opening, store)
        .Int64(0);
  }

  void CloseRaw(int64_t shift) {
    pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
                shift);
  }

  // A till order of the shift with its invoice; the invoice id.
  int64_t SaleInvoice(int64_t shift, const std::string& total) {
    // The order is written as fully paid (total and paid amount are the same), whether or not Pay
    // is called later.
    const int64_t order =
        pool_
            ->QueryRow(
                "INSERT INTO sales_orders (so_number, customer_id, order_date, status, "
                "order_type, total_amount, paid_amount, shift_id) "
                "VALUES ('TRX-' || nextval('sales_orders_id_seq'), $1, CURRENT_DATE, "
                "'confirmed', 'pos', $2::numeric, $2::numeric, $3) RETURNING id",
                customer_, total, shift)
            .Int64(0);
    // The invoice number is built from the order id, so order 7 gives INV-7 and one order cannot
    // share a number with another.
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, total_amount) VALUES ('INV-' || $4::text, $1, $2, CURRENT_DATE, "
            "CURRENT_DATE, $3::numeric) RETURNING id",
            order, customer_, total, std::to_string(order))
        .Int64(0);
  }

  int64_t OrderOf(int64_t invoice) {
    return pool_->QueryRow("SELECT sales_order_id FROM invoices WHERE id = $1", invoice).Int64(0);
  }

  // Amounts travel as text and are cast to numeric in SQL, so no floating-point rounding creeps
  // in. The order's paid amount is left alone.
  void Pay(const std::string& payable_type, int64_t payable, const std::string& amount,
           const std::string& method) {
    pool_->Exec(
        "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
        "payment_method) VALUES ('PAY-' || nextval('payments_id_seq'), $1, $2, CURRENT_DATE, "
        "$3::numeric, $4)",
        payable_type, payable, amount, method);
  }

  int64_t Count(const std::string& sql, int64_t id) { return pool_->QueryRow(sql, id).Int64(0); }

  bool SomeoneWaitsForALock() { return testdb::SomeoneWaitsForALock(*pool_); }

  // Payable type for payments on an invoice; the stored text has single backslashes.
  static constexpr const char* kInvoice = "App\\Models\\Invoice";

  std::shared_ptr<database::Pool> pool_;
  int64_t customer_ = 0;
};

}  // namespace cashier::testing

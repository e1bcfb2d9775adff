// The database guards of the sales tables: a line's price snapshot never
// changes, and the orders and drawer of a closed cashier shift stay as they
// were counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

// Runs statements against a PostgreSQL database and checks which ones its guards refuse, and with
// what code, constraint and message. The fixture prepares an open and a closed shift with one
// order each. Try then runs a statement in a transaction that is rolled back and returns the
// refusal as data, so a table of cases can go on after a refused one. Rows inserted directly
// through the pool are committed and stay for the rest of the test.
struct Refusal {
  bool refused = false;
  std::string code;
  std::string constraint;
  std::string message;
};

class SalesGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the null pool_ is not touched.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_guards")));
    cashier_ =
        Id("INSERT INTO users (name, email, password, role) "
           "VALUES ('Kasir', 'kasir@example.com', 'x', 'cashier') RETURNING id");
    // The fixture does not insert this customer, so the fresh database must already hold it.
    customer_ = Id("SELECT id FROM customers WHERE code = 'CUS-000'");
    product_ = Id("INSERT INTO products (code, name) VALUES ('P-1', 'Galon') RETURNING id");
    open_shift_ = Shift("SHF-1", "open");
    closed_shift_ = Shift("SHF-2", "open");
    // Rung up while the shift was open, then the shift is closed.
    closed_order_ = Order("TRX-1", closed_shift_, "invoiced", "100", "50");
    // Both orders have 50 of 100 paid, which leaves room to move the paid amount either way: the
    // cases lower it to 10 and raise it to 100.
    open_order_ = Order("TRX-2", open_shift_, "invoiced", "100", "50");
    pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
                closed_shift_);
  }

  // Reads the first column of the first row, so it serves an INSERT with RETURNING id as well as a
  // SELECT.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }

  int64_t Shift(const std::string& number, const std::string& status) {
    // Rows are only ever inserted open; a second open shift needs another cashier.
    int64_t cashier = Id("INSERT INTO users (name, email, password, role) VALUES ('K', '" + number +
                         "@example.com', 'x', 'cashier') RETURNING id");
    return pool_
        ->QueryRow(
            "INSERT INTO cashier_shifts (shift_number, cashier_id, status) "
            "VALUES ($1, $2, $3) RETURNING id",
            number, cashier, status)
        .Int64(0);
  }

  // Amounts are passed as text and cast to numeric in the statement, so no binary fraction comes
  // between.
  int64_t Order(const std::string& number, int64_t shift, const std::string& status,
                const std::string& total, const std::string& paid) {
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, "
            "order_type, total_amount, paid_amount, shift_id) "
            "VALUES ($1, $2, CURRENT_DATE, $3, 'pos', $4::numeric, $5::numeric, $6) "
            "RETURNING id",
            number, customer_, status, total, paid, shift)
        .Int64(0);
  }

  // Runs the statement in a transaction of its own and rolls it back, so the
  // cases of a table do not see each other.
  Refusal Try(const std::string& sql, const std::vector<database::Param>& params = {}) {
    Refusal r;
    auto tx = pool_->Begin();
    try {
      tx->Query(sql, params);
    } catch (const std::exception& e) {
      r.refused = true;
      // A failure that did not come from the database leaves code and constraint empty, so a case
      // that expects a certain code still fails on it.
      if (const auto* pg = database::AsPgError(e)) {
        r.code = pg->Code();
        r.constraint = pg->Constraint();
        r.message = pg->PgMessage();
      } else {
        r.message = e.what();
      }
    }
    // After an error PostgreSQL accepts nothing more in the transaction until it is rolled back.
    // As nothing is committed, a refusal is seen only if the statement itself raises it, not a
    // check put off until commit.
    tx->Rollback();
    return r;
  }

  static database::Param P(int64_t v) { return database::ToParam(v); }

  std::shared_ptr<database::Pool> pool_;
  int64_t cashier_ = 0, customer_ = 0, product_ = 0;
  int64_t open_shift_ = 0, closed_shift_ = 0, closed_order_ = 0, open_order_ = 0;
};

// The cases draw the line between what was counted and what may still happen: on a closed shift
// the shift link, the total, a lower paid amount and a cancellation are refused, while later
// payment and delivery steps pass. The same cancellation and total change on the open shift's
// order show that the closed shift is the cause.
TEST_F(SalesGuards, ClosedShiftKeepsItsOrdersAsCounted) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<database::Param> params;
    bool refused;
  };
  // The fixed number TRX-9 can serve three cases because Try rolls each insert back.
  const std::string insert =
      "INSERT INTO sales_orders (so_number, customer_id, order_date, order_type, shift_id) "
      "VALUES ('TRX-9', $1, CURRENT_DATE, 'pos', $2)";
  const std::string update = "UPDATE sales_orders SET ";
  std::vector<Case> cases{
      {"insert on a closed shift", insert, {P(customer_), P(closed_shift_)}, true},
      {"insert on an open shift", insert, {P(customer_), P(open_shift_)}, false},
      {"insert without a shift", insert, {P(customer_), database::ToParam(std::nullopt)}, false},
      {"move off the closed shift",
       update + "shift_id = NULL WHERE id = $1",
       {P(closed_order_)},
       true},
      {"move to an open shift",
       update + "shift_id = $2 WHERE id = $1",
       {P(closed_order_), P(open_shift_)},
       true},
      {"link an open shift's order to the closed shift",
       update + "shift_id = $2 WHERE id = $1",
       {P(open_order_), P(closed_shift_)},
       true},
      {"total change", update + "total_amount = 120 WHERE id = $1", {P(closed_order_)}, true},
      {"lower paid amount", update + "paid_amount = 10 WHERE id = $1", {P(closed_order_)}, true},
      {"cancel", update + "status = 'cancelled' WHERE id = $1", {P(closed_order_)}, true},
      {"status only", update + "status = 'picking' WHERE id = $1", {P(closed_order_)}, false},
      {"status to delivered",
       update + "status = 'delivered' WHERE id = $1",
       {P(closed_order_)},
       false},
      {"higher paid amount with its status",
       update + "paid_amount = 100, remaining_amount = 0, status = 'paid' WHERE id = $1",
       {P(closed_order_)},
       false},
      {"same values rewritten",
       update + "shift_id = shift_id, total_amount = total_amount, paid_amount = paid_amount "
                "WHERE id = $1",
       {P(closed_order_)},
       false},
      {"columns the guard does not watch",
       update + "notes = 'x' WHERE id = $1",
       {P(closed_order_)},
       false},
      {"cancel on an open shift",
       update + "status = 'cancelled' WHERE id = $1",
       {P(open_order_)},
       false},
      {"total change on an open shift",
       update + "total_amount = 120 WHERE id = $1",
       {P(open_order_)},
       false},
  };
  for (const Case& c : cases) {
    Refusal r = Try(c.sql, c.params);
    EXPECT_EQ(r.refused, c.refused) << c.name << ": " << r.message;
    // The details are compared only when a refusal was both expected and met; a wrong outcome is
    // already reported by the line above.
    if (c.refused && r.refused) {
      // 23514 is PostgreSQL's code for a check violation; the constraint name tells this guard
      // from other checks with the same code.
      EXPECT_EQ(r.code, "23514") << c.name;
      EXPECT_EQ(r.constraint, "cashier_shift_open") << c.name;
      EXPECT_EQ(r.message, "shift is not open") << c.name;
    }
  }
}

// Money may still come in for an order after its shift was closed: the invoice belongs to the
// closed shift's order, and the payment is booked against the invoice.
TEST_F(SalesGuards, PaymentsAgainstInvoicesPassAClosedShift) {
  int64_t invoice = pool_
                        ->QueryRow(
                            "INSERT INTO invoices (invoice_number, sales_order_id, "
                            "customer_id, invoice_date, due_date, total_amount) "
                            "VALUES ('INV-1', $1, $2, CURRENT_DATE, CURRENT_DATE, 100) "
                            "RETURNING id",
                            closed_order_, customer_)
                        .Int64(0);
  // The doubled backslashes are C++ escapes; the database receives App\Models\Invoice with single
  // ones.
  Refusal r =
      Try("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
          "payment_method) VALUES ('PAY-1', 'App\\Models\\Invoice', $1, CURRENT_DATE, 50, 'cash')",
          {P(invoice)});
  EXPECT_FALSE(r.refused) << r.message;
}

// The amount cases use the open shift, so the shift cannot be the reason for their refusal. They
// share the code 23514 with the shift cases but carry no constraint name.
TEST_F(SalesGuards, DrawerTakesEntriesOnlyIntoAnOpenShift) {
  struct Case {
    const char* name;
    int64_t shift;
    const char* amount;
    const char* message;  // nullptr: accepted
    const char* constraint;
  };
  const std::string sql =
      "INSERT INTO cashier_drawer_entries (shift_id, type, amount) VALUES ($1, 'cash_in', "
      "$2::numeric)";
  // The id 999999 stands for a shift that does not exist and must stay unused; it is refused with
  // the same message as a closed shift.
  for (const Case& c : std::vector<Case>{
           {"open shift", open_shift_, "50000", nullptr, ""},
           {"closed shift", closed_shift_, "50000", "shift is not open", "cashier_shift_open"},
           {"missing shift", 999999, "50000", "shift is not open", "cashier_shift_open"},
           {"zero amount", open_shift_, "0", "amount must be positive", ""},
           {"negative amount", open_shift_, "-5", "amount must be positive", ""},
       }) {
    Refusal r = Try(sql, {P(c.shift), database::ToParam(std::string(c.amount))});
    // The message doubles as the expectation: a null one means that the entry must be accepted.
    EXPECT_EQ(r.refused, c.message != nullptr) << c.name << ": " << r.message;
    if (c.message != nullptr && r.refused) {
      EXPECT_EQ(r.message, c.message) << c.name;
      EXPECT_EQ(r.code, "23514") << c.name;
      EXPECT_EQ(r.constraint, c.constraint) << c.name;
    }
  }

  // Inserted through the pool rather than Try, whose rollback would leave no row to change or
  // delete below.
  int64_t entry = pool_
                      ->QueryRow(
                          "INSERT INTO cashier_drawer_entries (shift_id, type, amount) "
                          "VALUES ($1, 'cash_out', 10) RETURNING id",
                          open_shift_)
                      .Int64(0);
  // The entry lies in an open shift, so its history is fixed from the start and not just once the
  // shift is closed.
  for (const std::string sql2 : {"UPDATE cashier_drawer_entries SET amount = 5 WHERE id = $1",
                                 "DELETE FROM cashier_drawer_entries WHERE id = $1"}) {
    Refusal r = Try(sql2, {P(entry)});
    EXPECT_TRUE(r.refused) << sql2;
    EXPECT_EQ(r.message, "cash history is immutable; use an authorized reversing entry");
  }
}

TEST_F(SalesGuards, LinePriceSnapshotIsImmutable) {
  int64_t line = pool_
                     ->QueryRow(
                         "INSERT INTO sales_order_items (sales_order_id, product_id, "
                         "quantity, unit_price, subtotal, base_quantity) "
                         "VALUES ($1, $2, 2, 50, 100, 2) RETURNING id",
                         open_order_, product_)
                     .Int64(0);
  // A real second product and unit are created, so that a missing row cannot be the reason why
  // their cases are refused.
  int64_t other_product =
      Id("INSERT INTO products (code, name) VALUES ('P-2', 'Tutup') RETURNING id");
  int64_t unit = Id("INSERT INTO units (name, symbol) VALUES ('Dus', 'dus') RETURNING id");
  const std::string want =
      "sales_order_items pricing snapshot is immutable (line " + std::to_string(line) + ")";
  struct Case {
    std::string set;
    bool refused;
  };
  // The last two cases name guarded columns but change no value: 50.00 equals the stored 50, 2.0
  // equals 2, and the insert above gave neither unit column a value. They pass because the guard
  // compares values, not the columns an update mentions.
  for (const Case& c : std::vector<Case>{
           {"product_id = " + std::to_string(other_product), true},
           {"quantity = 3", true},
           {"unit_price = 49", true},
           {"discount_percent = 5", true},
           {"discount_amount = 1", true},
           {"subtotal = 99", true},
           {"conversion_factor = 12", true},
           {"base_quantity = 24", true},
           {"min_purchase = 2", true},
           {"unit_name = 'Dus'", true},
           {"unit_symbol = 'dus'", true},
           {"membership_discount_amount = 1", true},
           {"unit_id = " + std::to_string(unit), true},
           {"membership_tier = 'gold'", true},
           {"unit_price = 50.00, quantity = 2.0", false},
           {"product_unit_id = NULL, unit_id = NULL", false},
       }) {
    Refusal r = Try("UPDATE sales_order_items SET " + c.set + " WHERE id = $1", {P(line)});
    EXPECT_EQ(r.refused, c.refused) << c.set << ": " << r.message;
    if (c.refused && r.refused) {
      // 23001 is PostgreSQL's restrict violation, unlike the check violation that the shift guards
      // raise.
      EXPECT_EQ(r.code, "23001") << c.set;
      EXPECT_EQ(r.message, want) << c.set;
    }
  }
  // Lines still go with their order.
  pool_->Exec("DELETE FROM sales_orders WHERE id = $1", open_order_);
  // The table held just the one line inserted above, so a count of 0 shows that deleting the order
  // removed it and that the snapshot guard did not stand in the way.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_order_items").Int64(0), 0);
}

}  // namespace
}  // namespace sales

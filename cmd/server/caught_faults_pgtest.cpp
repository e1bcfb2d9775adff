// A database fault under a route is answered as the server's failure: the
// reads and writes whose errors used to be caught and turned into a plausible
// answer (a success, "store inactive", "invalid role", an empty list, a 404)
// now fail the request with a 5xx and write nothing. Each row breaks one table
// or column the route reads, calls the route, mends the schema and calls it
// again: the same request then succeeds, so the refusal was the fault's.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cmd/server/router_test_base.hpp"
#include "cmd/server/router_test_users.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/routecall.hpp"

namespace app {
namespace {

// Each value is a key that SetUp must fill in bearer_, because the case loop reads the map with
// at(), which throws on a missing key.
enum class FaultCaller { kNobody, kAdmin, kBuyer };

// One database serves all the cases and holds the rows their healthy calls need. The faults rename
// tables and columns instead of deleting rows, so undoing a rename brings the data back unchanged
// for the second call and for the cases that follow.
class CaughtFaults : public RouterTest {
 protected:
  void SetUp() override {
    // When Open returns false, set-up ends before anything touches pool_.
    if (!Open("caught", 91000)) return;
    // Both ids are bound into later rows: the buyer becomes the login of customer 1, and the admin
    // is attached to store 1 and holds the open shift there.
    const int64_t admin = TestUser(*pool_, "admin@caught.test", "admin");
    const int64_t buyer = TestUser(*pool_, "buyer@caught.test", "buyer");
    // The anonymous caller is an empty string, so the loop looks up all callers in the same way
    // and needs no branch for rows without a login.
    bearer_[FaultCaller::kNobody] = "";
    bearer_[FaultCaller::kAdmin] = Bearer(admin);
    bearer_[FaultCaller::kBuyer] = Bearer(buyer);
    // The literal ids depend on insertion order. SO-1 must become order 1, since the invoice and
    // the delivery order point at it, and SO-2 must become order 2. They differ on purpose: the
    // delivered regular order serves the return lookup, and the confirmed order with a pick-up
    // address serves the pickup lookup.
    pool_->ExecScript(R"sql(
      INSERT INTO role_permissions (role, permission)
        VALUES ('buyer', 'distribution.tracking.lookup');
      INSERT INTO roles (name) VALUES ('auditor');
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES ('P1', 'Beras', 1, 10000);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Toko', true);
      INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S1', 'Toko 1', 1, true);
      INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity)
        VALUES (1, 1, 100, 0);
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
      INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status,
        order_type, total_amount, paid_amount, remaining_amount, shipping_address)
        VALUES ('SO-1', 1, 1, CURRENT_DATE, 'delivered', 'regular', 3000, 0, 3000, NULL),
               ('SO-2', 1, 1, CURRENT_DATE, 'confirmed', 'ecommerce', 1000, 0, 1000,
                'Ambil sendiri di toko');
      INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, subtotal,
        base_quantity) VALUES (1, 1, 3, 1000, 3000, 3), (2, 1, 1, 1000, 1000, 1);
      INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, due_date,
        status, subtotal, tax_amount, total_amount, paid_amount, remaining_amount)
        VALUES ('INV-1', 1, 1, CURRENT_DATE, CURRENT_DATE, 'unpaid', 3000, 0, 3000, 0, 3000);
      INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date,
        status) VALUES ('DO-1', 1, 1, 1, CURRENT_DATE, 'in_transit');
      INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 1);
    )sql");
    // This link is what the buyer rows depend on: they rename customers.user_id, the column that
    // ties a login to its customer.
    pool_->Exec("UPDATE customers SET user_id = $1 WHERE id = 1", buyer);
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES (1, $1)", admin);
    // The till checkout body names shift_id 1 and store_id 1, so this shift has to be the first
    // one inserted.
    pool_->Exec(
        "INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) VALUES ('SHF-1', $1, 1)",
        admin);
    // The id is kept for the URL of the latest-position row; the lookup row searches by the
    // shipment number instead.
    shipment_ = pool_
                    ->QueryRow("INSERT INTO shipments (shipment_number, delivery_order_id, "
                               "status, ship_date, tracking_number) VALUES ('SHP-202603-000001', 1, "
                               "'in_transit', CURRENT_DATE, 'TRK-202603-000001') RETURNING id")
                    .Int64(0);
    // The insert sets no user_id, so this employee is not tied to the admin who files and approves
    // the leaves.
    employee_ = pool_
                    ->QueryRow("INSERT INTO employees (employee_number, name, department, "
                               "is_active, leave_balance) VALUES ('EMP-001', 'Sari', 'sales', "
                               "true, 12) RETURNING id")
                    .Int64(0);
    BuildRoutes();
  }

  // A pending annual leave of two days from `start`.
  std::string PendingLeave(const std::string& start) {
    // Both end days count: a start of 2026-02-02 gives an end of 2026-02-03 and total_days 2. The
    // id is returned as text because it is spliced into URLs and SQL.
    return std::to_string(
        pool_
            ->QueryRow("INSERT INTO leaves (employee_id, leave_type, start_date, end_date, "
                       "total_days, status, reason) VALUES ($1, 'annual', $2::date, "
                       "$2::date + 1, 2, 'pending', 'keluarga') RETURNING id",
                       employee_, start)
            .Int64(0));
  }
  // Reads a single value as text, so a count and a status can both be compared with the plain
  // string in a case. The copy is made before the temporary row is destroyed.
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }

  std::map<FaultCaller, std::string> bearer_;
  int64_t shipment_ = 0, employee_ = 0;
};

TEST_F(CaughtFaults, ADatabaseFaultIsAnsweredAsTheServersFailure) {
  // Two leaves are needed because the healthy call of the first review row uses one up, and the
  // second review row must still find a pending one.
  const std::string leave = PendingLeave("2026-02-02");
  const std::string marked = PendingLeave("2026-02-09");
  const std::string shipment = std::to_string(shipment_);
  // The fault and its mend must be exact inverses: the cases share one schema, and anything left
  // renamed would break the rows after it. A row with an empty kept_sql is judged by its statuses
  // alone.
  struct Case {
    const char* name;
    FaultCaller who;
    std::string method, target, body;
    std::string fault, mend;  // SQL that breaks what the route reads, and undoes it
    int healthy;              // the answer once mended
    std::string kept_sql = {}, kept = {};  // a state the failed request left as it was
  };
  // Order matters here, because each healthy call leaves its writes behind. The two review rows
  // show it: leave_used is 0 before the first approval, which takes two days, so the second row
  // expects pending/2. Counts are those before the row's own healthy call, such as the two seeded
  // sales orders for the till. The last row is healthy at 404, so there the status class alone
  // separates a fault from an ordinary answer.
  const std::vector<Case> cases = {
      {"till checkout: the store's active check", FaultCaller::kAdmin, "POST", "/pos",
       R"({"payment_method":"cash","shift_id":1,"store_id":1,)"
       R"("items":[{"product_id":1,"quantity":1}]})",
       "ALTER TABLE stores RENAME COLUMN is_active TO is_active_gone",
       "ALTER TABLE stores RENAME COLUMN is_active_gone TO is_active", 201,
       "SELECT count(*) FROM sales_orders", "2"},
      {"sales order: its invoice", FaultCaller::kAdmin, "GET", "/sales-orders/1", "",
       "ALTER TABLE invoices RENAME COLUMN snap_order_ref TO gone",
       "ALTER TABLE invoices RENAME COLUMN gone TO snap_order_ref", 200},
      {"return lookup: the returned quantities", FaultCaller::kAdmin, "GET",
       "/sales-orders/for-return?number=SO-1", "",
       "ALTER TABLE sales_return_items RENAME TO gone_away",
       "ALTER TABLE gone_away RENAME TO sales_return_items", 200},
      {"pickup lookup: the order's lines", FaultCaller::kAdmin, "GET",
       "/sales-orders/for-pickup?number=SO-2", "",
       "ALTER TABLE sales_order_items RENAME TO gone_away",
       "ALTER TABLE gone_away RENAME TO sales_order_items", 200},
      {"push unsubscribe", FaultCaller::kAdmin, "DELETE", "/notifications/push-subscriptions",
       R"({"endpoint":"https://push.example.test/1"})",
       "ALTER TABLE push_subscriptions RENAME TO gone_away",
       "ALTER TABLE gone_away RENAME TO push_subscriptions", 200},
      {"widget reset", FaultCaller::kAdmin, "POST", "/dashboard/widgets/preferences/reset", "",
       "ALTER TABLE app_settings RENAME TO gone_away",
       "ALTER TABLE gone_away RENAME TO app_settings", 200},
      {"leave filing: the caller's own employee record", FaultCaller::kAdmin, "POST", "/hr/leaves",
       R"({"employee_id":)" + std::to_string(employee_) +
           R"(,"leave_type":"sick","reason":"demam","start_date":"2026-03-02",)"
           R"("end_date":"2026-03-02"})",
       "ALTER TABLE employees RENAME COLUMN user_id TO user_id_gone",
       "ALTER TABLE employees RENAME COLUMN user_id_gone TO user_id", 201,
       "SELECT count(*) FROM leaves", "2"},
      {"leave review: the self-approval check", FaultCaller::kAdmin, "POST",
       "/hr/leaves/" + leave + "/approve", "",
       "ALTER TABLE employees RENAME COLUMN user_id TO user_id_gone",
       "ALTER TABLE employees RENAME COLUMN user_id_gone TO user_id", 200,
       "SELECT status || '/' || leave_used::text FROM leaves JOIN employees e "
       "ON e.id = employee_id WHERE leaves.id = " + leave,
       "pending/0"},
      {"leave review: its attendance days", FaultCaller::kAdmin, "POST",
       "/hr/leaves/" + marked + "/approve", "", "ALTER TABLE attendances RENAME TO gone_away",
       "ALTER TABLE gone_away RENAME TO attendances", 200,
       "SELECT status || '/' || leave_used::text FROM leaves JOIN employees e "
       "ON e.id = employee_id WHERE leaves.id = " + marked,
       "pending/2"},
      {"user creation: the role check", FaultCaller::kAdmin, "POST", "/users",
       R"({"name":"Audit","email":"audit@caught.test","password":"Audit-pass-9",)"
       R"("role":"auditor"})",
       "ALTER TABLE roles RENAME TO gone_away", "ALTER TABLE gone_away RENAME TO roles", 201,
       "SELECT count(*) FROM users WHERE email = 'audit@caught.test'", "0"},
      {"my returns: the caller's customer", FaultCaller::kBuyer, "GET", "/returns/me", "",
       "ALTER TABLE customers RENAME COLUMN user_id TO user_id_gone",
       "ALTER TABLE customers RENAME COLUMN user_id_gone TO user_id", 200},
      {"resend verification", FaultCaller::kNobody, "POST", "/auth/resend-verification",
       R"({"email":"nobody@caught.test"})", "ALTER TABLE users RENAME COLUMN email TO gone",
       "ALTER TABLE users RENAME COLUMN gone TO email", 200},
      {"password reset request", FaultCaller::kNobody, "POST", "/auth/forgot-password",
       R"({"email":"nobody@caught.test"})", "ALTER TABLE users RENAME COLUMN email TO gone",
       "ALTER TABLE users RENAME COLUMN gone TO email", 200},
      {"accounting period: its history", FaultCaller::kAdmin, "GET", "/accounting/periods/2026/1", "",
       "ALTER TABLE accounting_period_logs RENAME TO gone_away",
       "ALTER TABLE gone_away RENAME TO accounting_period_logs", 200},
      {"shipment lookup: the buyer's customer", FaultCaller::kBuyer, "GET", "/tracking/lookup?q=SHP-202603-000001",
       "", "ALTER TABLE customers RENAME COLUMN user_id TO user_id_gone",
       "ALTER TABLE customers RENAME COLUMN user_id_gone TO user_id", 200},
      {"latest position: the buyer's customer", FaultCaller::kBuyer, "GET",
       "/shipments/" + shipment + "/tracking/latest", "",
       "ALTER TABLE customers RENAME COLUMN user_id TO user_id_gone",
       "ALTER TABLE customers RENAME COLUMN user_id_gone TO user_id", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_->Exec(c.fault);
    const routecall::Answer broken = Call(c.method, c.target, c.body, bearer_.at(c.who));
    // Mending comes before the checks, so a failed expectation still leaves a whole schema for the
    // repeated call and the next row.
    pool_->Exec(c.mend);
    // Any status from 500 to 599 passes, as the rows do not fix which one a fault gives; the raw
    // answer is printed on a mismatch.
    EXPECT_GE(broken.status, 500) << broken.raw;
    EXPECT_LT(broken.status, 600) << broken.raw;
    if (!c.kept_sql.empty()) {
      // This must run between the two calls, since the healthy one changes the same state. In the
      // attendance row, a leave booked before the fault and not rolled back would show leave_used
      // 4 instead of 2.
      EXPECT_EQ(Text(c.kept_sql), c.kept);
    }
    // Repeating the identical request also shows that the failed attempt left nothing behind that
    // blocks it, such as a user who already holds the email.
    const routecall::Answer healthy = Call(c.method, c.target, c.body, bearer_.at(c.who));
    EXPECT_EQ(healthy.status, c.healthy) << healthy.raw;
  }
}

}  // namespace
}  // namespace app

// Order entry with the sales-person lookup installed as the server installs
// it: the order's sales_id comes from the linked employee, one matched by
// e-mail (then linked), or one created from the user.
#include <gtest/gtest.h>

#include "cmd/server/employee_lookup.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/store.hpp"
#include "internal/auth/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

// Both tests share this fixture, but gtest builds a new object and runs SetUp for each one, so
// pool_, svc_ and the ids below are set up again every time.
class SalesPersonOfOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so the still null
    // pool_ and svc_ are not dereferenced.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_person")));
    auto pool = pool_;
    // A sequence number is drawn on the caller's transaction when one is passed, and on the pool
    // otherwise. The lambda holds its own shared_ptr copy instead of `this`, so the service does
    // not depend on the fixture's lifetime.
    sales::Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX *tx) {
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    svc_ = std::make_shared<sales::orders::Service>(std::make_shared<const sales::Core>(
        std::make_shared<sales::Repository>(pool_), std::move(seq), timeutil::JakartaClock()));
    // The lookup is handed the pool itself, not a transaction of the order.
    // EmployeeStaysWhenTheOrderFails pins down the result: an employee row outlives an order that
    // fails.
    svc_->WithEmployeeLookup(SalesEmployeeLookup(std::make_shared<hr::Repository>(pool_), pool_));
    wh_ =
        Id("INSERT INTO warehouses (code, name, is_active) VALUES ('W', 'W', "
           "true) RETURNING id");
    const int64_t unit = Id("INSERT INTO units (name, symbol) VALUES ('Pcs', 'pcs') RETURNING id");
    product_ = pool_
                   ->QueryRow(
                       "INSERT INTO products (code, name, unit_id, selling_price) "
                       "VALUES ('P1', 'P1', $1, 1000) RETURNING id",
                       unit)
                   .Int64(0);
    customer_ = Id("INSERT INTO customers (code, name) VALUES ('C-1', 'C') RETURNING id");
  }

  // The statement must yield an integer in its first column, which is why the inserts passed here
  // end in RETURNING id.
  int64_t Id(const std::string &sql) { return pool_->QueryRow(sql).Int64(0); }
  // $1 fills both name and email, so a distinct address is enough to tell users apart.
  int64_t User(const std::string &email) {
    return pool_
        ->QueryRow(
            "INSERT INTO users (name, email, password, role, is_active) "
            "VALUES ($1, $1, 'x', 'sales', true) RETURNING id",
            email)
        .Int64(0);
  }
  // Only id and role are set on the user, so the lookup has to find the e-mail from the id. The
  // input leaves sales_id unset as well, which means the value on the returned order was chosen by
  // the service.
  sales::SalesOrder Create(int64_t user_id, std::optional<int64_t> supervisor = std::nullopt) {
    auto u = std::make_shared<auth::User>();
    u->id = user_id;
    u->role = "sales";
    sales::SOInput in;
    in.customer_id = customer_;
    in.warehouse_id = wh_;
    in.supervisor_id = supervisor;
    sales::SOItemInput line;
    line.product_id = product_;
    line.quantity = decimal::Decimal::FromInt(1);
    in.items = {line};
    return svc_->Create(sales::Context{u, std::nullopt}, in);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<sales::orders::Service> svc_;
  int64_t wh_ = 0, product_ = 0, customer_ = 0;
};

TEST_F(SalesPersonOfOrders, LinkedMatchedOrCreated) {
  const int64_t linked_user = User("linked@example.com");
  const int64_t linked = pool_
                             ->QueryRow(
                                 "INSERT INTO employees (employee_number, user_id, name) "
                                 "VALUES ('E-1', $1, 'E1') RETURNING id",
                                 linked_user)
                             .Int64(0);
  EXPECT_EQ(Create(linked_user).sales_id, linked);

  const int64_t mail_user = User("mail@example.com");
  const int64_t by_mail =
      Id("INSERT INTO employees (employee_number, name, email) "
         "VALUES ('E-2', 'E2', 'Mail@Example.com') RETURNING id");
  EXPECT_EQ(Create(mail_user).sales_id, by_mail);
  // The employee was inserted without a user_id; finding mail_user there shows that the match was
  // written back to the row.
  EXPECT_EQ(pool_->QueryRow("SELECT user_id FROM employees WHERE id = $1", by_mail).Int64(0),
            mail_user);

  const int64_t new_user = User("new@example.com");
  const sales::SalesOrder created = Create(new_user);
  // ASSERT rather than EXPECT, because the next check dereferences the optional and must not run
  // when it is empty.
  ASSERT_TRUE(created.sales_id.has_value());
  EXPECT_EQ(
      pool_->QueryRow("SELECT user_id FROM employees WHERE id = $1", *created.sales_id).Int64(0),
      new_user);
}

TEST_F(SalesPersonOfOrders, EmployeeStaysWhenTheOrderFails) {
  const int64_t user = User("late@example.com");
  // No employee inserted here has id 987654, so the order is refused on its supervisor.
  EXPECT_THROW(Create(user, /*supervisor=*/987654), std::exception);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_orders").Int64(0), 0);
  // A count of exactly 1 shows that the employee was kept although no order was, and that it was
  // not added twice.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM employees WHERE user_id = $1", user).Int64(0), 1);
}

}  // namespace
}  // namespace app

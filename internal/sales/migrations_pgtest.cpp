// The data fix that names the sales person of older orders: users linked to
// employees by e-mail, employees made for sales users, and the orders filled
// from who posted them.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

// Seeds users, employees, orders and log entries, then runs the script twice with the same
// expectations after each run. Each order stands for one case: first poster wins, employee made by
// the script, deleted employee, sales person already set, and edited but not posted.
TEST(SalesMigrations, OrdersTakeTheEmployeeOfTheUserWhoPostedThem) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("sales_migrations"));
  // The path is relative, so the working directory must be the project root. ASSERT ends the test
  // here, because an empty script would only lead to misleading failures below.
  std::ifstream f("migrations/000159_link_sales_users_employees/s05_sales.sql");
  ASSERT_TRUE(f) << "run from the project root";
  std::stringstream script;
  script << f.rdbuf();

  // Reads the first column of the first row, which serves both counts and RETURNING id.
  auto id = [&](const std::string& sql) { return pool->QueryRow(sql).Int64(0); };
  auto user = [&](const std::string& email, const std::string& role) {
    return pool
        ->QueryRow(
            "INSERT INTO users (name, email, password, role) "
            "VALUES ($1, $1, 'x', $2) RETURNING id",
            email, role)
        .Int64(0);
  };
  // The CASE has no ELSE, so deleted = false stores NULL and the employee stays live.
  auto employee = [&](const std::string& number, const std::string& email, bool deleted) {
    return pool
        ->QueryRow(
            "INSERT INTO employees (employee_number, name, email, deleted_at) "
            "VALUES ($1, $1, $2, CASE WHEN $3 THEN now() END) RETURNING id",
            number, email, deleted)
        .Int64(0);
  };
  // No customer is inserted by this test; the fresh database has to bring CUS-000 along.
  const int64_t customer = id("SELECT id FROM customers WHERE code = 'CUS-000'");
  auto order = [&](const std::string& number, std::optional<int64_t> sales_id) {
    return pool
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, sales_id) "
            "VALUES ($1, $2, CURRENT_DATE, $3) RETURNING id",
            number, customer, sales_id)
        .Int64(0);
  };
  // The action tells a posting ("post") from an edit ("put"); only the first kind should name a
  // sales person.
  auto posted = [&](int64_t user_id, int64_t order_id, const std::string& action) {
    pool->Exec(
        "INSERT INTO activity_logs (user_id, action, model_type, model_id) "
        "VALUES ($1, $2, 'sales-orders', $3)",
        user_id, action, order_id);
  };
  // Read as an optional, since NULL is the expected result for two of the orders.
  auto sales_of = [&](int64_t order_id) {
    return pool->QueryRow("SELECT sales_id FROM sales_orders WHERE id = $1", order_id)
        .OptionalInt64(0);
  };

  const int64_t ani = user("Ani@Example.com", "sales");
  const int64_t budi = user("budi@example.com", "sales");
  const int64_t admin = user("admin@example.com", "admin");
  const int64_t ani_employee = employee("EMP-0001", " ani@example.com ", false);
  // Deleted: linked all the same, yet never the sales person of an order.
  employee("EMP-0002", "admin@example.com", true);

  const int64_t by_ani = order("SO-1", std::nullopt);
  const int64_t by_budi = order("SO-2", std::nullopt);
  const int64_t by_admin = order("SO-3", std::nullopt);
  const int64_t already_named = order("SO-4", ani_employee);
  const int64_t only_edited = order("SO-5", std::nullopt);
  posted(ani, by_ani, "post");
  posted(budi, by_ani, "post");  // a later entry: the first poster counts
  posted(budi, by_budi, "post");
  // The admin's only employee is deleted, so SO-3 is expected to stay without a sales person.
  posted(admin, by_admin, "post");
  // Budi posts an order that already names Ani's employee; the existing value must survive.
  posted(budi, already_named, "post");
  posted(ani, only_edited, "put");

  for (int run = 0; run < 2; ++run) {  // a second run changes nothing
    pool->ExecScript(script.str());
    EXPECT_EQ(id("SELECT user_id FROM employees WHERE id = " + std::to_string(ani_employee)), ani);
    // Budi had no employee in the seed, so a row found through his user id was made by the script.
    const int64_t budi_employee =
        pool->QueryRow("SELECT id FROM employees WHERE user_id = $1", budi).Int64(0);
    // The number is the user id padded with zeros to four digits: id 7 gives EMP-SALES-0007. The
    // padding length is an unsigned subtraction, so this expression holds for ids of up to four
    // digits.
    EXPECT_EQ(
        pool->QueryRow("SELECT employee_number FROM employees WHERE id = $1", budi_employee)
            .String(0),
        "EMP-SALES-" + std::string(4 - std::to_string(budi).size(), '0') + std::to_string(budi));
    EXPECT_EQ(id("SELECT count(*) FROM employees WHERE user_id = " + std::to_string(admin)), 1);
    // The two seeded employees plus the one made for Budi. A fourth row after the second run would
    // mean the script made him another.
    EXPECT_EQ(id("SELECT count(*) FROM employees"), 3);

    EXPECT_EQ(sales_of(by_ani), ani_employee);
    EXPECT_EQ(sales_of(by_budi), budi_employee);
    EXPECT_EQ(sales_of(by_admin), std::nullopt);
    EXPECT_EQ(sales_of(already_named), ani_employee);
    EXPECT_EQ(sales_of(only_edited), std::nullopt);
  }
}

// Uses EXPECT because the ASSERT macros need a function returning void. With the file missing, the
// failure is recorded and an empty string is returned.
std::string Script(const char* path) {
  std::ifstream f(path);
  EXPECT_TRUE(f) << "run from the project root";
  std::stringstream script;
  script << f.rdbuf();
  return script.str();
}

// A sales user whose e-mail an employee linked to someone else carries gets
// no employee of its own; a filled order is stamped as changed.
TEST(SalesMigrations, NoEmployeeMadeForAnEmailInUseAndFilledOrdersStamped) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("sales_migrations_email"));
  auto id = [&](const std::string& sql) { return pool->QueryRow(sql).Int64(0); };
  const int64_t holder = id(
      "INSERT INTO users (name, email, password, role) VALUES ('h', 'h@example.com', 'x', 'admin') "
      "RETURNING id");
  const int64_t sales = id(
      "INSERT INTO users (name, email, password, role) VALUES ('s', 'S@example.com', 'x', 'sales') "
      "RETURNING id");
  // The e-mail is the sales user's apart from case and a leading blank, while user_id points to
  // the holder. This is the conflict under test.
  const int64_t employee = id(
      "INSERT INTO employees (employee_number, name, email, user_id) "
      "VALUES ('EMP-0001', 'e', ' s@example.com', " + std::to_string(holder) + ") RETURNING id");
  // updated_at starts one day back so that a fresh stamp by the script can be told from the seeded
  // one.
  const int64_t order = id(
      "INSERT INTO sales_orders (so_number, customer_id, order_date, updated_at) "
      "SELECT 'SO-1', id, CURRENT_DATE, now() - interval '1 day' FROM customers "
      "WHERE code = 'CUS-000' RETURNING id");
  // The holder posts the order, so it should be filled with the employee linked to the holder.
  pool->Exec(
      "INSERT INTO activity_logs (user_id, action, model_type, model_id) "
      "VALUES ($1, 'post', 'sales-orders', $2)",
      holder, order);
  pool->ExecScript(Script("migrations/000159_link_sales_users_employees/s05_sales.sql"));
  EXPECT_EQ(id("SELECT count(*) FROM employees"), 1);
  EXPECT_EQ(id("SELECT count(*) FROM employees WHERE user_id = " + std::to_string(sales)), 0);
  EXPECT_EQ(id("SELECT sales_id FROM sales_orders WHERE id = " + std::to_string(order)), employee);
  // The seeded stamp is a day old and falls outside the hour, so the order counts only if the
  // script stamped it.
  EXPECT_EQ(id("SELECT count(*) FROM sales_orders WHERE updated_at > now() - interval '1 hour'"),
            1);
}

// Orders that named their sales person by user id: moved to the user's
// employee; cleared where the id names an employee who is not that user's
// own, or no employee; kept where employee and user ids agree.
TEST(SalesMigrations, SalesIdsOfUsersMovedToTheirEmployees) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("sales_migrations_ids"));
  // The seed below puts user ids and an id of nobody into sales_id, which the foreign key to
  // employees would reject.
  pool->Exec("ALTER TABLE sales_orders DROP CONSTRAINT sales_orders_sales_id_fkey");
  auto id = [&](const std::string& sql) { return pool->QueryRow(sql).Int64(0); };
  // Users and employees with chosen ids, so that the ids can coincide.
  pool->ExecScript(
      "INSERT INTO users (id, name, email, password, role) VALUES "
      "(9001, 'a', 'a@x.test', 'x', 'sales'), (9002, 'b', 'b@x.test', 'x', 'sales'), "
      "(9003, 'c', 'c@x.test', 'x', 'sales');"
      "INSERT INTO employees (id, employee_number, name, user_id) VALUES "
      "(501, 'E-501', 'a', 9001), (9002, 'E-9002', 'b', 9002), (9003, 'E-9003', 'other', NULL);");
  const int64_t customer = id("SELECT id FROM customers WHERE code = 'CUS-000'");
  auto order = [&](const std::string& number, int64_t sales_id) {
    return pool
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, sales_id) "
            "VALUES ($1, $2, CURRENT_DATE, $3) RETURNING id",
            number, customer, sales_id)
        .Int64(0);
  };
  // 9001 is a user id only; that user's employee is 501, so the order must move there.
  const int64_t moved = order("SO-1", 9001);
  // 9002 is both user b and b's own employee, so the value is right under either reading and
  // stays.
  const int64_t agreed = order("SO-2", 9002);
  // 9003 is user c but also an employee linked to no user, so the id cannot be attributed and is
  // cleared.
  const int64_t not_his = order("SO-3", 9003);
  const int64_t dangling = order("SO-4", 777777);
  pool->ExecScript(Script("migrations/000109_sales_id_to_employee/s05_sales.sql"));
  auto sales_of = [&](int64_t o) {
    return pool->QueryRow("SELECT sales_id FROM sales_orders WHERE id = $1", o).OptionalInt64(0);
  };
  EXPECT_EQ(sales_of(moved), 501);
  EXPECT_EQ(sales_of(agreed), 9002);
  EXPECT_EQ(sales_of(not_his), std::nullopt);
  EXPECT_EQ(sales_of(dangling), std::nullopt);
}

}  // namespace
}  // namespace sales

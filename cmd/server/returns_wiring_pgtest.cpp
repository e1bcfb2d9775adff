// The return ledger as the composition root installs it: a return's good
// goods go back on hand with a real stock-in movement referring to the
// return, with no creator, numbered from the shared daily counter.
#include <gtest/gtest.h>

#include "cmd/server/cashier_wiring.hpp"
#include "cmd/server/returns_wiring.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "internal/auth/model.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/sales/returns/service.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

// Runs one return through the real services and checks both the stock row and the movement. The
// order line sold 3 units as 36 base units, so one returned unit is 12 base units, and stock goes
// from 7 to 19.
TEST(ReturnWiring, AReturnWritesItsStockInMovement) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  // A fresh database makes the first row of each table id 1, which the seed rows and the return
  // below rely on.
  auto pool = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("returnwire")));
  pool->ExecScript(R"sql(
    INSERT INTO products (code, name) VALUES ('P1', 'Beras');
    INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
    INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
    INSERT INTO users (name, email, password, role) VALUES ('Admin', 'a@example.com', 'x', 'admin');
    INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) VALUES (1, 1, 7, 0);
    INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, order_type,
      total_amount, paid_amount, remaining_amount)
      VALUES ('SO-1', 1, 1, CURRENT_DATE, 'delivered', 'regular', 3000, 0, 3000);
    INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, subtotal,
      base_quantity) VALUES (1, 1, 3, 1000, 3000, 36);
  )sql");
  // One counter object serves inventory, sales, the cashier and the return ledger, so their
  // numbers come from the same source.
  auto kv = std::make_shared<const KVSeq>(pool);
  auto inventory = inventory::Build(
      pool, SequenceBlockPort(kv), timeutil::JakartaClock(), true);
  auto store = std::make_shared<sales::Repository>(pool);
  auto sales = std::make_shared<sales::returns::Service>(
      store, SalesSeq(kv), timeutil::JakartaClock(),
      std::make_shared<sales::orders::Service>(
          BuildSalesCore(store, kv, timeutil::JakartaClock(), true, nullptr)),
      BuildCashier(pool, kv, timeutil::JakartaClock()).till);
  // Must come before CreateReturn, because this call gives the service the ledger that writes the
  // movement.
  InstallReturnLedger(*sales, kv, "Asia/Jakarta", inventory.service);

  auto user = std::make_shared<auth::User>();
  user->id = 1;
  user->role = "admin";
  sales::ReturnInput in;
  in.sales_order_id = 1;
  // Returns one sold unit in good condition, the case that puts goods back on hand.
  in.items.push_back({1, sales::Decimal::Parse("1"), std::nullopt, "good"});
  const sales::Return r = sales->CreateReturn(sales::Context{user, std::nullopt}, in);

  EXPECT_EQ(pool->QueryRow("SELECT quantity::int FROM stocks WHERE id = 1").Int64(0), 19);
  auto m = pool->Query(
      "SELECT movement_number, movement_type, quantity::int, quantity_before::int, "
      "quantity_after::int, reference_id, created_by IS NULL, notes IS NULL FROM stock_movements "
      "WHERE reference_type = 'sales_return'");
  // Stops the test here if the movement is missing or doubled, since the checks below read row 0.
  ASSERT_EQ(m.Rows(), 1);
  // Only the prefix is compared, as the rest of the number comes from the counter.
  EXPECT_EQ(std::string(m.Text(0, 0)).substr(0, 3), "SM-");
  EXPECT_EQ(m.Text(0, 1), "stock_in");
  EXPECT_EQ(m.Text(0, 2), "12");
  EXPECT_EQ(m.Text(0, 3), "7");
  EXPECT_EQ(m.Text(0, 4), "19");
  EXPECT_EQ(m.Text(0, 5), std::to_string(r.id));
  // The creator stays NULL even though a signed-in user with id 1 made the return.
  EXPECT_EQ(m.Text(0, 6), "t");
  EXPECT_EQ(m.Text(0, 7), "t");
}

}  // namespace
}  // namespace app

// The cancellation ledger as the composition root installs it: a cancelled
// point-of-sale order's stock goes back on hand with a real stock-in movement
// of the cancelling user, numbered from the shared daily counter.
#include <gtest/gtest.h>

#include "cmd/server/sales_wiring.hpp"
#include "internal/auth/model.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

// The seed describes a sale already made: 10 were on hand, 3 were sold, 7 remain. Cancelling must
// bring the 3 back, so the stock ends at 7 + 3 = 10 and the new movement records 7 before and 10
// after.
TEST(CancelWiring, ACancelledSaleWritesItsStockInMovement) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  // A fresh database makes the generated ids start at 1, which the seed's references and the
  // checks below rely on.
  auto pool = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("cancelwire")));
  pool->ExecScript(R"sql(
    INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
    INSERT INTO products (code, name, unit_id, selling_price) VALUES ('P1', 'Beras', 1, 1000);
    INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
    INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
    INSERT INTO users (name, email, password, role) VALUES ('Admin', 'a@example.com', 'x', 'admin');
    INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) VALUES (1, 1, 7, 0);
    INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, order_type,
      total_amount, paid_amount, remaining_amount)
      VALUES ('TRX-1', 1, 1, CURRENT_DATE, 'confirmed', 'pos', 3000, 0, 3000);
    INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, subtotal,
      base_quantity) VALUES (1, 1, 3, 1000, 3000, 3);
    INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, quantity,
      quantity_before, quantity_after, reference_type, reference_id)
      VALUES ('SM-OLD-1', 1, 1, 'stock_out', 3, 10, 7, 'sales_order', 1);
  )sql");
  // One counter object serves inventory, the sales core and the cancel ledger, so their numbers
  // are drawn from the same place.
  auto kv = std::make_shared<const KVSeq>(pool);
  auto inventory = inventory::Build(
      pool, SequenceBlockPort(kv), timeutil::JakartaClock(), true);
  auto sales = std::make_shared<sales::orders::Service>(BuildSalesCore(
      std::make_shared<sales::Repository>(pool), kv, timeutil::JakartaClock(), true, nullptr));
  // Has to be installed before Cancel is called, as the stock-in movement is written through the
  // inventory service given here.
  InstallCancelLedger(*sales, kv, "Asia/Jakarta", inventory.service);

  auto user = std::make_shared<auth::User>();
  // This is the id of the seeded admin, and it is expected back in created_by.
  user->id = 1;
  user->role = "admin";
  EXPECT_EQ(sales->Cancel(sales::Context{user, std::nullopt}, 1).status, "cancelled");

  EXPECT_EQ(pool->QueryRow("SELECT quantity::int FROM stocks WHERE id = 1").Int64(0), 10);
  // The filter on reference_type leaves out the seeded stock_out, so exactly one row is expected.
  // The int casts give plain whole-number text such as "3" to compare with.
  auto m = pool->Query(
      "SELECT movement_number, movement_type, quantity::int, quantity_before::int, "
      "quantity_after::int, reference_id, created_by, notes IS NULL FROM stock_movements "
      "WHERE reference_type = 'sales_order_cancellation'");
  ASSERT_EQ(m.Rows(), 1);
  EXPECT_EQ(std::string(m.Text(0, 0)).substr(0, 3), "SM-");
  EXPECT_EQ(m.Text(0, 1), "stock_in");
  EXPECT_EQ(m.Text(0, 2), "3");
  EXPECT_EQ(m.Text(0, 3), "7");
  EXPECT_EQ(m.Text(0, 4), "10");
  // The order's id; the equal value in the next column is the user's id.
  EXPECT_EQ(m.Text(0, 5), "1");
  EXPECT_EQ(m.Text(0, 6), "1");
  // PostgreSQL writes a true boolean as "t": the movement carries no notes.
  EXPECT_EQ(m.Text(0, 7), "t");
}

}  // namespace
}  // namespace app

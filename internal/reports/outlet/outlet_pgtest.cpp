// The outlet dashboard of a store scope.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/reports/pgtest_clock.hpp"
#include "internal/reports/outlet/service.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace reports {
namespace {

namespace json = boost::json;

// Comparing serialized text pins key order, decimals written as strings, and nulls, not just
// values.
std::string S(const json::value& v) { return json::serialize(v); }

// The outlet dashboard over its own small fixture, on 2026-03-15 in Jakarta.
class OutletDB : public ::testing::Test {
 protected:
  // Without a database URL the skip returns from here, so pool_ and svc_ stay null and the test
  // body does not run.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("outletdash")));
    // The clock is fixed, so today, this month and last month stay the same whenever the test
    // runs.
    svc_ = std::make_shared<OutletService>(std::make_shared<OutletRepository>(pool_),
                                           testing::JakartaAt("2026-03-15"));
  }
  void Exec(std::string_view sql) { pool_->ExecScript(sql); }

  // Shared with the repository under test, so rows written through Exec are what the service
  // reads.
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<OutletService> svc_;
};

TEST_F(OutletDB, OutletOfTheScope) {
  // Store SW1 sells from warehouse W1. Orders A and B make this month's 300, C is last month's
  // 200, D is cancelled and E belongs to SW2, so the 999 amounts must not show up anywhere. W1's
  // stock is worth 0 * 9 + 3 * 1 + 10 * 2 = 23; the single P3 unit in W2 is outside the scope and
  // must not add to it.
  Exec(R"(
    INSERT INTO customers (code, name) VALUES ('K', 'Kasir');
    INSERT INTO warehouses (code, name) VALUES ('W1', 'G1'), ('W2', 'G2');
    INSERT INTO stores (code, name, warehouse_id) SELECT 'S' || w.code, 'Toko ' || w.code, w.id FROM warehouses w;
    INSERT INTO products (code, name, purchase_price, min_stock) VALUES
      ('P1', 'Kosong', 9, 5), ('P2', 'Tipis', 1, 5), ('P3', 'Cukup', 2, 5);
    INSERT INTO stocks (product_id, warehouse_id, quantity)
      SELECT p.id, w.id, q.qty FROM (VALUES ('P1', 'W1', 0), ('P2', 'W1', 3), ('P3', 'W1', 10), ('P3', 'W2', 1))
        q(p, w, qty) JOIN products p ON p.code = q.p JOIN warehouses w ON w.code = q.w;
    INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount, store_id)
      SELECT n, c.id, d::date, st, t, amt, s.id FROM (VALUES
        ('A', 'SW1', '2026-03-15', 'confirmed', 'pos', 100), ('B', 'SW1', '2026-04-02', 'confirmed', 'ecommerce', 200),
        ('C', 'SW1', '2026-02-10', 'confirmed', 'pos', 200), ('D', 'SW1', '2026-03-15', 'cancelled', 'pos', 999),
        ('E', 'SW2', '2026-03-15', 'confirmed', 'pos', 999))
        o(n, st_code, d, st, t, amt) JOIN customers c ON c.code = 'K' JOIN stores s ON s.code = o.st_code;
    INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal)
      SELECT so.id, p.id, 4, 200 FROM sales_orders so, products p WHERE so.so_number = 'B' AND p.code = 'P3';
    INSERT INTO stock_movements (product_id, warehouse_id, movement_type, quantity, quantity_before,
                                 quantity_after, movement_number, created_at)
      SELECT p.id, w.id, 'stock_out', 3, 10, 7, 'MV-1', '2026-03-14 10:00+00' FROM products p, warehouses w
      WHERE p.code = 'P3' AND w.code = 'W1';
  )");
  // A platform-wide caller has no outlet.
  EXPECT_EQ(S(svc_->Outlet(std::nullopt)), "{}");
  // The store's id is looked up, while the product ids expected below are literal 1, 2 and 3: they
  // rely on a fresh database and on the insert order.
  const int64_t s1 = pool_->QueryRow("SELECT id FROM stores WHERE code = 'SW1'").Int64(0);
  const json::value d = json::parse(json::serialize(svc_->Outlet(std::vector<int64_t>{s1})));
  EXPECT_EQ(S(d.at("store")), R"({"id":)" + std::to_string(s1) + R"(,"code":"SW1","name":"Toko W1"})");
  // A later-dated storefront order counts in the month; last month 200 against 300 is 50.
  EXPECT_EQ(S(d.at("sales")),
            R"({"monthCount":2,"monthRevenue":"300","monthRevenueChange":50,"offlineMonthRevenue":"100",)"
            R"("onlineMonthRevenue":"200","todayCount":1,"todayRevenue":"100"})");
  // A zero row is out of stock, not low, yet listed below its minimum.
  EXPECT_EQ(S(d.at("inventory")),
            R"({"lowStockCount":1,"outOfStockCount":1,"stockValue":"23","totalProducts":3})");
  // Smallest quantity first. P3 is missing because its W1 row holds 10 against a minimum of 5; its
  // W2 row of 1 would be low but is out of scope.
  EXPECT_EQ(S(d.at("lowStockList")),
            R"([{"id":1,"code":"P1","name":"Kosong","quantity":"0","min_stock":"5","unit":""},)"
            R"({"id":2,"code":"P2","name":"Tipis","quantity":"3","min_stock":"5","unit":""}])");
  // The direction comes from the quantities, 10 before and 7 after, not from the movement type.
  // 10:00 UTC is 17:00 in Jakarta, so the date is 14 March in either zone.
  EXPECT_EQ(S(d.at("recentMovements")),
            R"([{"movement_date":"2026-03-14","product_name":"Cukup","movement_type":"stock_out",)"
            R"("direction":"out","quantity":"3","reference_number":"MV-1"}])");
  // Only order B has items. It is dated 2 April, so this also checks that the top list has no
  // upper date bound.
  EXPECT_EQ(S(d.at("topProducts")),
            R"([{"id":3,"code":"P3","name":"Cukup","quantity":"4","revenue":"200"}])");
  // Without last month's sales the change is null; empty lists are null.
  Exec("DELETE FROM sales_order_items; DELETE FROM sales_orders WHERE so_number = 'C'");
  // With C gone last month's revenue is 0, and with the items gone no product has sales, although
  // orders A and B still count.
  const json::value e = json::parse(json::serialize(svc_->Outlet(std::vector<int64_t>{s1})));
  EXPECT_TRUE(e.at("sales").at("monthRevenueChange").is_null());
  EXPECT_TRUE(e.at("topProducts").is_null());
}

}  // namespace
}  // namespace reports

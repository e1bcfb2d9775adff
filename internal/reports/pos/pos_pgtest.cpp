// The point-of-sale dashboard of a quiet and of a trading day.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/reports/pgtest_clock.hpp"
#include "internal/reports/pos/service.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace reports {
namespace {

namespace json = boost::json;

// Compact JSON, so a string keeps its quotes: the amount 250000 compares as "\"250000\"".
std::string S(const json::value& v) { return json::serialize(v); }

// The point-of-sale dashboard over its own small fixture, on 2026-03-15 in
// Jakarta.
class POSDB : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    // The URL is kept because one test has to open a second pool on the same database.
    url_ = testdb::FreshDatabase("posdash");
    pool_ = std::shared_ptr<database::Pool>(database::New(url_));
    // The fixed clock makes 15 March the business day whenever the tests run, so the dates in the
    // fixtures can be literals.
    svc_ = std::make_shared<POSService>(std::make_shared<POSRepository>(pool_),
                                        testing::JakartaAt("2026-03-15"));
  }
  void Exec(std::string_view sql) { pool_->ExecScript(sql); }
  // Goes through text and back, so the checks see the types a client would parse rather than those
  // the service built.
  json::value POS() { return json::parse(json::serialize(svc_->POS())); }
  void Trading() {
    // Only Aqua gets a stock row, 10 against a minimum of 5; Botol has none and Lama is inactive.
    // The orders cover a cancelled one today, three back-office ones on 10 March and one from
    // February, before the 14 days shown. T2's line of 50 pieces and the pending G5 would stand
    // out in any sum that took them in.
    Exec(R"(
      INSERT INTO customers (code, name) VALUES ('K', 'Kasir');
      INSERT INTO warehouses (code, name) VALUES ('W', 'G');
      INSERT INTO products (code, name, min_stock, is_active) VALUES
        ('A', 'Aqua', 5, true), ('B', 'Botol', 5, true), ('Z', 'Lama', 5, false);
      INSERT INTO stocks (product_id, warehouse_id, quantity)
        SELECT p.id, w.id, 10 FROM products p, warehouses w WHERE p.code = 'A';
      INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount, created_at)
        SELECT n, c.id, d::date, st, t, amt, d::date + interval '1 hour' * o.h FROM (VALUES
          ('Y1', '2026-03-14', 'confirmed', 'pos', 200000, 1),
          ('T1', '2026-03-15', 'draft', 'pos', 250000, 2),
          ('T2', '2026-03-15', 'cancelled', 'pos', 999, 3),
          ('D1', '2026-03-10', 'confirmed', 'regular', 1, 1), ('D2', '2026-03-10', 'confirmed', 'regular', 1, 2),
          ('D3', '2026-03-10', 'confirmed', 'consignment', 1, 3),
          ('OLD', '2026-02-01', 'confirmed', 'pos', 7, 1))
          o(n, d, st, t, amt, h) JOIN customers c ON c.code = 'K';
      INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal)
        SELECT so.id, p.id, q.qty, q.sub FROM (VALUES ('T1', 'A', 2, 250000), ('T2', 'A', 50, 999))
          q(so, p, qty, sub) JOIN sales_orders so ON so.so_number = q.so JOIN products p ON p.code = q.p;
      INSERT INTO galon_transactions (transaction_number, customer_id, type, fulfillment_mode,
                                      quantity, unit_price, status, created_at)
        SELECT n, c.id, 'refill', 'pickup', q, pr, st, at::timestamptz FROM (VALUES
          ('G1', 1, 5000, 'completed', '2026-03-10 05:00+00'),
          ('G2', 1, 5000, 'completed', '2026-03-12 05:00+00'),
          ('G3', 1, 5000, 'completed', '2026-03-12 06:00+00'),
          ('G4', 2.5, 1000, 'completed', '2026-03-15 01:00+00'),
          ('G5', 1, 5000, 'pending', '2026-03-15 02:00+00'))
          g(n, q, pr, st, at) JOIN customers c ON c.code = 'K';
    )");
  }

  std::string url_;
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<POSService> svc_;
};

// With an empty database the lists are null rather than [], and the deltas are null because there
// is no figure of the day before to divide by.
TEST_F(POSDB, QuietDay) {
  const json::value d = POS();
  EXPECT_TRUE(d.at("revenueDelta").is_null());
  EXPECT_TRUE(d.at("transactionsDelta").is_null());
  for (const char* key : {"lowStock", "todaySales", "todayItems", "recentTransactions", "topProducts"}) {
    EXPECT_TRUE(d.at(key).is_null()) << key;
  }
  EXPECT_EQ(d.at("lowStockCount").as_int64(), 0);
  // The trend lists days without sales too: 14 days ending on 15 March start on 2 March.
  EXPECT_EQ(d.at("revenueTrend").as_array().size(), 14u);
  EXPECT_EQ(S(d.at("revenueTrend").as_array()[0]), R"({"Label":"02 Mar","Revenue":"0"})");
  EXPECT_EQ(S(d.at("todayBreakdown")), R"({"galon":"0","market":"0"})");
}

TEST_F(POSDB, TradingDay) {
  Trading();
  const json::value d = POS();
  // Yesterday 200 000, today 250 000 without the galon sale; the cancelled order nowhere.
  EXPECT_EQ(S(d.at("revenueToday")), "\"250000\"");
  // (250000 - 200000) / 200000 is 25 percent.
  EXPECT_DOUBLE_EQ(d.at("revenueDelta").to_number<double>(), 25.0);
  // T1 is the one that counts: T2 is cancelled, and the galon sale G4 is not included. Yesterday
  // had one as well, Y1, hence the change of 0 below.
  EXPECT_EQ(d.at("transactionsToday").as_int64(), 1);
  EXPECT_DOUBLE_EQ(d.at("transactionsDelta").to_number<double>(), 0.0);
  // T1's 2 pieces, without the 50 of the cancelled T2 or the 2.5 of the galon sale.
  EXPECT_EQ(S(d.at("itemsToday")), "\"2\"");
  // An active product without any stock row is low, at 0; inactive ones are not.
  EXPECT_EQ(d.at("lowStockCount").as_int64(), 1);
  EXPECT_EQ(S(d.at("lowStock")), R"([{"id":2,"name":"Botol","quantity":"0","min_stock":"5"}])");
  // Index i is 2 March plus i days in both lists, so 8 is 10 March, 10 is 12 March and 13 is
  // today.
  const json::array& tx = d.at("dailyTransactions").as_array();
  const json::array& split = d.at("dayBreakdown").as_array();
  ASSERT_EQ(tx.size(), 14u);
  ASSERT_EQ(split.size(), 14u);
  // 10 Mar: three orders and a galon sale count 3; 12 Mar: galon only counts 1.
  EXPECT_EQ(S(tx[8]), R"({"Label":"10 Mar","Count":3})");
  EXPECT_EQ(S(tx[10]), R"({"Label":"12 Mar","Count":1})");
  // G2 and G3 at 5000 each.
  EXPECT_EQ(S(split[10]), R"({"Label":"12 Mar","Market":"0","Galon":"10000"})");
  // The trend includes galon sales, unlike revenueToday: 250000 plus 2.5 times 1000.
  EXPECT_EQ(S(d.at("revenueTrend").as_array()[13]), R"({"Label":"15 Mar","Revenue":"252500"})");
  // The window's sums, not today's alone.
  EXPECT_EQ(S(d.at("todayBreakdown")), R"({"galon":"17500","market":"450003"})");
  // Market rows first, then galon rows; the galon quantity's integer part.
  const json::array& sales = d.at("todaySales").as_array();
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(S(sales[0].at("Type")), "\"market\"");
  EXPECT_EQ(S(sales[0].at("PaymentMethod")), "\"cash\"");
  // Counts the order's lines, not its pieces: T1 has one line of 2.
  EXPECT_EQ(S(sales[0].at("ItemCount")), "1");
  // The quantity 2.5 is cut to 2, but the total still uses all of it, 2.5 times 1000.
  EXPECT_EQ(S(sales[1]),
            R"({"ID":4,"Number":"G4","Date":"2026-03-15T01:00:00Z","ItemCount":2,"Cashier":null,)"
            R"("Type":"galon","PaymentMethod":"tunai","Total":"2500"})");
  // Consignment orders never in the recent list; draft ones are.
  const json::array& recent = d.at("recentTransactions").as_array();
  // Seven orders less the cancelled T2 and the consignment D3. OLD is among the five, so this list
  // is not bound to the 14 days.
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(S(recent[0].at("Number")), "\"T1\"");
  EXPECT_TRUE(recent[0].at("Cashier").is_null());
  EXPECT_EQ(S(d.at("todayItems")), R"([{"ProductID":1,"Name":"Aqua","Qty":"2","Revenue":"250000"}])");
  // T1's 2 units; the 50 of T2 would show here if cancelled orders counted.
  EXPECT_EQ(S(d.at("topProducts")), R"([{"Name":"Aqua","Units":"2"}])");
}

// Written as tills and back offices write them: lines of cancelled, moved and
// deleted orders and lines, products sharing a name, ties, and galon sales on
// either side of the database's midnight, here in Jakarta.
TEST_F(POSDB, FiguresFollowWritesAndTheDatabaseCalendar) {
  // Rows are written first and changed afterwards, so figures taken at insert time would be wrong.
  // T3 is cancelled, T5 moves to 2 March, the first day shown, and T6 to the day before it. T4
  // loses its Botol line, and T7 its only line. In Jakarta, seven hours ahead of UTC, G1 falls one
  // second before 2 March and G2 on its first second; G3 is the last second of 15 March and G4 the
  // first of the 16th.
  Exec(R"(
    DO $$ BEGIN
      EXECUTE format('ALTER DATABASE %I SET timezone = %L', current_database(), 'Asia/Jakarta');
    END $$;
    INSERT INTO customers (code, name) VALUES ('K', 'Kasir');
    INSERT INTO products (code, name, min_stock, is_active) VALUES
      ('A', 'Aqua', 0, true), ('B', 'Botol', 0, true), ('C', 'Aqua', 0, true),
      ('D', 'Dus', 0, true), ('E', 'Es', 0, true);
    INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount)
      SELECT n, c.id, d::date, 'confirmed', 'pos', 1 FROM (VALUES
        ('T1', '2026-03-15'), ('T2', '2026-03-15'), ('T3', '2026-03-15'), ('T4', '2026-03-10'),
        ('T5', '2026-03-01'), ('T6', '2026-03-14'), ('T7', '2026-03-15'))
        o(n, d) JOIN customers c ON c.code = 'K';
    INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal)
      SELECT so.id, p.id, q.qty, q.sub FROM (VALUES
        ('T1', 'A', 3, 30000), ('T1', 'B', 1.5, 45000), ('T2', 'C', 2, 10000), ('T2', 'D', 4, 45000),
        ('T3', 'A', 100, 1), ('T4', 'D', 5, 5000), ('T4', 'B', 7, 7000), ('T5', 'B', 3.5, 2000),
        ('T6', 'D', 50, 50), ('T7', 'E', 9, 900))
        q(so, p, qty, sub) JOIN sales_orders so ON so.so_number = q.so JOIN products p ON p.code = q.p;
    UPDATE sales_orders SET status = 'cancelled' WHERE so_number = 'T3';
    UPDATE sales_orders SET order_date = '2026-03-02' WHERE so_number = 'T5';
    UPDATE sales_orders SET order_date = '2026-03-01' WHERE so_number = 'T6';
    DELETE FROM sales_order_items i USING products p
      WHERE p.id = i.product_id AND p.code IN ('B', 'E')
        AND i.sales_order_id IN (SELECT id FROM sales_orders WHERE so_number IN ('T4', 'T7'));
    INSERT INTO galon_transactions (transaction_number, customer_id, type, fulfillment_mode,
                                    quantity, unit_price, status, created_at)
      SELECT n, c.id, 'refill', 'pickup', 1, pr, st, at::timestamptz FROM (VALUES
        ('G1', 100, 'completed', '2026-03-01 16:59:59+00'),
        ('G2', 1000, 'completed', '2026-03-01 17:00:00+00'),
        ('G3', 2000, 'completed', '2026-03-15 16:59:59+00'),
        ('G4', 300, 'completed', '2026-03-15 17:00:00+00'),
        ('G5', 4000, 'completed', '2026-03-15 05:00:00+00'),
        ('G6', 500, 'pending', '2026-03-15 06:00:00+00'))
        g(n, pr, st, at) JOIN customers c ON c.code = 'K';
  )");
  // The database's time zone holds for sessions opened after it was set.
  pool_ = std::shared_ptr<database::Pool>(database::New(url_));
  // The service is rebuilt as well, since the old one still holds a repository over the earlier
  // pool.
  svc_ = std::make_shared<POSService>(std::make_shared<POSRepository>(pool_),
                                      testing::JakartaAt("2026-03-15"));
  const json::value d = POS();
  // T1 gives 3 + 1.5 and T2 gives 2 + 4. The cancelled 100 and the deleted 9 are gone.
  EXPECT_EQ(S(d.at("itemsToday")), "\"10.5\"");
  // Grouped by name over the window: Dus 4 + 5, Aqua 3 + 2 from products A and C, Botol 1.5 + 3.5.
  // The 50 Dus of T6 moved out with their order, and the tie at 5 puts Aqua before Botol.
  EXPECT_EQ(S(d.at("topProducts")),
            R"([{"Name":"Dus","Units":"9"},{"Name":"Aqua","Units":"5"},{"Name":"Botol","Units":"5"}])");
  // Here the grouping is by product, so Aqua appears twice. Rows run from the highest revenue
  // down, and at 45000 each Botol comes before Dus.
  EXPECT_EQ(S(d.at("todayItems")),
            R"([{"ProductID":2,"Name":"Botol","Qty":"1.5","Revenue":"45000"},)"
            R"({"ProductID":4,"Name":"Dus","Qty":"4","Revenue":"45000"},)"
            R"({"ProductID":1,"Name":"Aqua","Qty":"3","Revenue":"30000"},)"
            R"({"ProductID":3,"Name":"Aqua","Qty":"2","Revenue":"10000"}])");
  const json::array& split = d.at("dayBreakdown").as_array();
  ASSERT_EQ(split.size(), 14u);
  // T5 arrived on this day by its changed order date; G2 belongs to it and G1 does not.
  EXPECT_EQ(S(split[0]), R"({"Label":"02 Mar","Market":"1","Galon":"1000"})");
  // T1, T2 and T7 at 1 each: T7 counts though it has no lines left, as its amount is stored on the
  // order. Galon is G3 and G5, 2000 + 4000.
  EXPECT_EQ(S(split[13]), R"({"Label":"15 Mar","Market":"3","Galon":"6000"})");
  // Market is T1, T2, T4, T5 and T7 at 1 each; galon is 1000 + 6000.
  EXPECT_EQ(S(d.at("todayBreakdown")), R"({"galon":"7000","market":"5"})");
  std::string numbers;
  for (const json::value& s : d.at("todaySales").as_array()) {
    numbers += std::string(s.at("Number").as_string()) + ":" + S(s.at("ItemCount")) + " ";
  }
  // T7 without lines stays in the list with 0. G5 stands before G3 although G3 was sold later that
  // day, so these rows follow the reverse of insertion, not the sale time.
  EXPECT_EQ(numbers, "T7:0 T2:2 T1:2 G5:1 G3:1 ");
}

// Low stock: a product low in one warehouse though its total is not, one at
// its minimum exactly, more low products than the list shows.
TEST_F(POSDB, LowStockCountsAllListsTheLowestTotals) {
  // P1 to P5 have a minimum of 5 and the others 1; P5 is inactive. P1 is short in W2 only, with 3
  // of its 13, P2 has enough in both, P3 has no stock row, and P4 sits exactly at its minimum. P10
  // reaches -2 only as the sum of two warehouses.
  Exec(R"(
    INSERT INTO warehouses (code, name) VALUES ('W1', 'G1'), ('W2', 'G2');
    INSERT INTO products (code, name, min_stock, is_active)
      SELECT 'P' || g, 'N' || g, CASE WHEN g <= 5 THEN 5 ELSE 1 END, g <> 5
      FROM generate_series(1, 11) g;
    INSERT INTO stocks (product_id, warehouse_id, quantity)
      SELECT p.id, w.id, q.qty FROM (VALUES ('P1', 'W1', 10), ('P1', 'W2', 3), ('P2', 'W1', 6),
        ('P2', 'W2', 6), ('P4', 'W1', 5), ('P6', 'W1', -2), ('P7', 'W2', -2), ('P8', 'W1', -2),
        ('P9', 'W1', -2), ('P10', 'W1', -1), ('P10', 'W2', -1), ('P11', 'W1', -2))
        q(p, w, qty) JOIN products p ON p.code = q.p JOIN warehouses w ON w.code = q.w;
  )");
  const json::value d = POS();
  // Nine are low: P1, P3, P4 and P6 to P11. One short warehouse is enough to count, and so is a
  // balance equal to the minimum.
  EXPECT_EQ(d.at("lowStockCount").as_int64(), 9);
  std::string low;
  for (const json::value& r : d.at("lowStock").as_array()) {
    low += std::string(r.at("name").as_string()) + ":" + std::string(r.at("quantity").as_string()) +
           "/" + std::string(r.at("min_stock").as_string()) + " ";
  }
  // The list stops at eight, lowest total first, so P1 with 13 is the one dropped. Equal totals
  // keep the order of creation: N10 follows N9, where sorting by name would put it before N6.
  EXPECT_EQ(low, "N6:-2/1 N7:-2/1 N8:-2/1 N9:-2/1 N10:-2/1 N11:-2/1 N3:0/5 N4:5/5 ");
}

}  // namespace
}  // namespace reports

// The detailed reports through the router, with real bearer authentication
// and store scope, against a real database.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "internal/reports/pgtest_fixture.hpp"

namespace reports {
namespace {

using namespace reports::testing;

// The nobody_ bearer stops at 403, while clerk_, who holds the permissions, gets 200 on the same
// path. Stock card is asked without a product here and still answers 200, because a request
// without a positive product_id gets an empty list.
TEST_F(ReportsDB, EveryRouteChecksItsPermission) {
  for (const char* path :
       {"/sales-by-customer", "/sales-by-product", "/purchases-by-supplier",
        "/purchases-by-product", "/receivables-aging", "/payables-aging", "/stock-valuation",
        "/stock-movements", "/stock-card", "/receivables", "/debts", "/cashflow"}) {
    SCOPED_TRACE(path);
    const auto a = Get(std::string("/api/v1/reports") + path, nobody_);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(Get(std::string("/api/v1/reports") + path, clerk_).status, 200);
  }
}

// Three customers over two stores and a storeless order; a draft counts, a
// cancelled order does not; the first product's cost changes after the sale.
class SalesReports : public ReportsDB {
 protected:
  void SetUp() override {
    ReportsDB::SetUp();
    // A skip raised in the base SetUp only leaves that function, so without this check the seeding
    // below would run without a database.
    if (IsSkipped()) return;
    const int64_t budi = Customer("C1", "Budi"), andi = Customer("C2", "Andi"),
                  citra = Customer("C3", "Citra");
    p1_ = Product("P1", "Beras", "100");
    const int64_t p2 = Product("P2", "Gula", "10"), p3 = Product("P3", "Kopi", "5");
    // The values after the product are quantity, line amount and an optional order discount.
    // Andi's confirmed order is 1100 less 100, which ties with Budi's 1000 and so exercises the
    // name ordering.
    Order(budi, store_a_, "2024-03-01", "draft", p1_, "2", "1000");
    Order(andi, store_a_, "2024-03-02", "confirmed", p2, "5", "1100", "100");
    Order(andi, store_a_, "2024-03-03", "cancelled", p1_, "9", "9000");
    const int64_t in_b = Order(citra, store_b_, "2024-03-04", "confirmed", p2, "1", "500");
    Order(citra, std::nullopt, "2024-03-05", "delivered", p2, "1", "300");
    // Returns of store B: the third product was returned, never sold here.
    Return(in_b, citra, p3, "2024-03-04", "1", "50");
    // A cancelled return must leave the first product's return columns at 0.
    Return(in_b, citra, p1_, "2024-03-04", "1", "70", "cancelled");
    // Raising the cost from 100 to 150 after the sale shows which price the report uses: Budi's
    // two units cost 300 at today's price and would cost 200 at the old one.
    pool_->Exec("UPDATE products SET purchase_price = 150 WHERE id = $1", p1_);
  }
  int64_t p1_ = 0;
};

TEST_F(SalesReports, ByCustomerAndByProduct) {
  // The admin default sees both stores and the storeless order. Citra's row therefore adds 500 and
  // 300 to 800, with two units at cost 10 giving hpp 20 and profit 780. For Andi, omset is already
  // net of the discount, so profit is 1000 - 50 = 950 and the discount is not taken off twice.
  auto a = Get("/api/v1/reports/sales-by-customer");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Equal sales values fall back to the name; hpp at today's purchase price.
  EXPECT_EQ(Data(a),
            R"([{"customer_code":"C2","customer_name":"Andi","orders":1,"qty":"5","omset":"1000","discount":"100","hpp":"50","profit":"950"},)"
            R"({"customer_code":"C1","customer_name":"Budi","orders":1,"qty":"2","omset":"1000","discount":"0","hpp":"300","profit":"700"},)"
            R"({"customer_code":"C3","customer_name":"Citra","orders":2,"qty":"2","omset":"800","discount":"0","hpp":"20","profit":"780"}])");
  EXPECT_EQ(Pagination(a), R"({"current_page":1,"per_page":15,"total":3,"last_page":1})");

  a = Get("/api/v1/reports/sales-by-product");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Per product, omset is the line amount before the order discount: 1100 + 500 + 300 = 1900 for
  // P2, although the customer report shows Andi at 1000. P3 has no sale and is listed through its
  // return alone.
  EXPECT_EQ(Data(a),
            R"([{"product_code":"P2","product_name":"Gula","qty":"7","omset":"1900","retur_qty":"0","retur_amount":"0"},)"
            R"({"product_code":"P1","product_name":"Beras","qty":"2","omset":"1000","retur_qty":"0","retur_amount":"0"},)"
            R"({"product_code":"P3","product_name":"Kopi","qty":"0","omset":"0","retur_qty":"1","retur_amount":"50"}])");
}

TEST_F(SalesReports, AScopedUserSeesItsStoresOrdersAndEveryReturn) {
  auto a = Get("/api/v1/reports/sales-by-customer", clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  // The clerk is bound to store A, so both of Citra's orders drop out, the one in store B and the
  // one without a store.
  EXPECT_EQ(Column(a, "customer_name"), "Andi,Budi");
  a = Get("/api/v1/reports/sales-by-product", clerk_);
  // P2 falls from 7 units to the 5 sold in store A, yet P3 keeps its returned unit although that
  // return belongs to an order of store B. Returns are not narrowed by store.
  EXPECT_EQ(Column(a, "product_code") + "|" + Column(a, "qty") + "|" + Column(a, "retur_qty"),
            "P2,P1,P3|5,2,0|0,0,1");
}

TEST_F(SalesReports, FilterAndPaging) {
  struct Case {
    std::string query, names;
    int64_t total, last_page;
  };
  // An impossible date (2024-02-30) or one in another format neither fails the request nor removes
  // an order. Search ignores case, and _ and % act as wildcards, so A_d finds Andi and C%25a,
  // decoded to C%a, finds Citra. A trailing backslash, the LIKE escape character, matches nothing
  // instead of raising an error. A page past the end keeps the real total, and the last case asks
  // for a page so large that (page - 1) * 15 does not fit in int64.
  const Case cases[] = {
      {"date_from=2024-03-02&date_to=2024-03-02", "Andi", 1, 1},
      {"date_from=2024-02-30&date_to=2024-03-01", "Budi", 1, 1},
      {"date_from=01/02/2024", "Andi,Budi,Citra", 3, 1},
      {"date_from=2024-03-04", "Citra", 1, 1},
      {"search=BUDI", "Budi", 1, 1},
      {"search=A_d", "Andi", 1, 1},
      {"search=C%25a", "Citra", 1, 1},
      {"search=zzz", "", 0, 0},
      {"search=a%5C", "", 0, 0},
      {"per_page=1&page=2", "Budi", 3, 3},
      {"per_page=2&page=5", "", 3, 2},
      {"page=99999999999999999999", "", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto a = Get("/api/v1/reports/sales-by-customer?" + c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Column(a, "customer_name"), c.names);
    EXPECT_EQ(Meta(a, "total"), c.total);
    EXPECT_EQ(Meta(a, "last_page"), c.last_page);
    // Without matches the data must still be a JSON array, not null.
    EXPECT_TRUE(a.Data().is_array());
  }
}

// The purchase reports have no store rule; drafts count, cancelled orders do not.
TEST_F(ReportsDB, PurchasesBySupplierAndByProduct) {
  const int64_t s1 = Supplier("S1", "PT Sumber"), s2 = Supplier("S2", "CV Tani");
  const int64_t p1 = Product("P1", "Beras", "0"), p2 = Product("P2", "Gula", "0");
  // After the status come the order's total and the amount paid; an item takes quantity, received
  // quantity and amount.
  const int64_t draft = PurchaseOrder(s1, "PO-1", "2024-03-01", "draft", "300", "0");
  POItem(draft, p1, "3", "0", "300");
  const int64_t received = PurchaseOrder(s1, "PO-2", "2024-03-02", "received", "500", "200");
  POItem(received, p1, "2", "2", "200");
  // A line with quantity 0 still belongs to an order whose full total counts for the supplier, but
  // it gives the product no units, so P2 is absent from the product report.
  POItem(received, p2, "0", "0", "300");
  const int64_t cancelled = PurchaseOrder(s2, "PO-3", "2024-03-02", "cancelled", "900", "0");
  POItem(cancelled, p2, "9", "0", "900");
  // An order without items still gives its supplier a row, with quantity 0.
  PurchaseOrder(s2, "PO-4", "2024-03-03", "sent", "50", "0");
  // The unscoped admin and the store-bound clerk must get identical figures.
  for (const std::string& bearer : {admin_, clerk_}) {
    auto a = Get("/api/v1/reports/purchases-by-supplier", bearer);
    ASSERT_EQ(a.status, 200) << a.raw;
    // Total and paid come from the orders, 300 + 500 = 800 and 0 + 200, so 600 remains; quantity
    // is summed from the items, 3 + 2 + 0 = 5.
    EXPECT_EQ(Data(a),
              R"([{"supplier_name":"PT Sumber","orders":2,"qty":"5","total":"800","paid":"200","remaining":"600"},)"
              R"({"supplier_name":"CV Tani","orders":1,"qty":"0","total":"50","paid":"0","remaining":"50"}])");
    a = Get("/api/v1/reports/purchases-by-product", bearer);
    EXPECT_EQ(Data(a),
              R"([{"product_code":"P1","product_name":"Beras","qty":"5","received":"2","total":"500"}])");
  }
  // The text s2 occurs only in the supplier's code, so this shows that search covers the code as
  // well as the name.
  auto a = Get("/api/v1/reports/purchases-by-supplier?search=s2");
  EXPECT_EQ(Column(a, "supplier_name"), "CV Tani");
  // The start date drops the draft of 1 March with its 3 units and leaves the 2 of the received
  // order.
  a = Get("/api/v1/reports/purchases-by-product?date_from=2024-03-02&search=ber");
  EXPECT_EQ(Column(a, "qty"), "2");
}

// Ages count against the database's own date.
TEST_F(ReportsDB, AgeingBucketsAndOpenItems) {
  const int64_t c = Customer("C1", "Budi");
  // The values sit on both sides of each bucket edge: 91 and 90, 61 and 60, 31 and 30, 1 and 0.
  // The -5 is an invoice due five days from now, whose age must show as 0 and not as a negative
  // number.
  const int64_t days[] = {91, 90, 61, 60, 31, 30, 1, 0, -5};
  for (int64_t d : days) {
    // The due date is passed as an SQL expression, so the database works it out from the same
    // clock that the report uses for the age.
    Invoice(c, "INV" + std::to_string(d), "unpaid", "100", "0",
            "CURRENT_DATE - " + std::to_string(d));
  }
  // Listed or not by status and remaining amount; the same due date puts the
  // larger remaining first.
  Invoice(c, "PART", "partial", "100", "40", "CURRENT_DATE - 1");
  Invoice(c, "OVER", "overdue", "100", "0", "CURRENT_DATE - 1");
  Invoice(c, "PAID", "paid", "100", "0", "CURRENT_DATE - 1");
  // Forcing an open amount onto the paid invoice means only its status can keep it out. ZERO is
  // the opposite case, an open status with nothing left to pay.
  pool_->Exec("UPDATE invoices SET remaining_amount = 10 WHERE invoice_number = 'PAID'");
  Invoice(c, "ZERO", "unpaid", "100", "100", "CURRENT_DATE - 1");
  Invoice(c, "GONE", "cancelled", "100", "0", "CURRENT_DATE - 1");
  for (const std::string& bearer : {admin_, clerk_}) {
    // The date range lies far in the future and would empty the list if it applied; ageing takes
    // no dates, so all eleven open invoices remain.
    const auto a = Get(
        "/api/v1/reports/receivables-aging?per_page=100&date_from=2099-01-01&date_to=2099-01-02",
        bearer);
    ASSERT_EQ(a.status, 200) << a.raw;
    // Rows run from the oldest due date to the newest. PART comes after INV1 and OVER because 60
    // remains on it against 100, and INV0 precedes INV-5 by due date although both show age 0.
    EXPECT_EQ(Column(a, "number"), "INV91,INV90,INV61,INV60,INV31,INV30,INV1,OVER,PART,INV0,INV-5");
    EXPECT_EQ(Column(a, "age_days"), "91,90,61,60,31,30,1,1,1,0,0");
    EXPECT_EQ(Column(a, "bucket"),
              "over_90,61_90,61_90,31_60,31_60,1_30,1_30,1_30,1_30,not_due,not_due");
    EXPECT_EQ(Meta(a, "total"), 11);
  }
  const auto a = Get("/api/v1/reports/receivables-aging?search=par");
  EXPECT_EQ(Data(a), R"([{"number":"PART","party":"Budi","bill_date":"2024-01-05","age_days":1,"bucket":"1_30","total":"100","remaining":"60"}])");

  const int64_t s = Supplier("S1", "PT Sumber");
  // The order dates are read from the database as text, so the ages stay fixed whatever day the
  // test runs.
  const std::string recent = pool_->QueryRow("SELECT (CURRENT_DATE - 10)::text").String(0);
  const std::string older = pool_->QueryRow("SELECT (CURRENT_DATE - 45)::text").String(0);
  // An order without a due date of its own falls due 30 days after its order date: PO-OLD, 45 days
  // old, is 15 days late, and PO-NEW, 10 days old, is not due yet. PO-DUE carries an explicit due
  // date and is 10 days late. Sent, approved and fully paid orders are not listed.
  PurchaseOrder(s, "PO-NEW", recent, "received", "100", "0");
  PurchaseOrder(s, "PO-OLD", older, "partial", "100", "30");
  PurchaseOrder(s, "PO-DUE", older, "received", "100", "0", recent);
  PurchaseOrder(s, "PO-SENT", older, "sent", "100", "0");
  PurchaseOrder(s, "PO-APPR", older, "approved", "100", "0");
  PurchaseOrder(s, "PO-PAID", older, "received", "100", "100");
  const auto p = Get("/api/v1/reports/payables-aging", clerk_);
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(Column(p, "number") + "|" + Column(p, "age_days") + "|" + Column(p, "bucket"),
            "PO-OLD,PO-DUE,PO-NEW|15,10,0|1_30,1_30,not_due");
}

TEST_F(StockReports, ValuationMovementsAndCard) {
  auto a = Get("/api/v1/reports/stock-valuation");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Stock is valued per warehouse, so one product gives two rows: 5 x 100 = 500 and 2 x 100 = 200.
  EXPECT_EQ(Data(a),
            "[{\"product_code\":\"P1\",\"product_name\":\"Beras\",\"warehouse_id\":" +
                std::to_string(wh_a_) +
                R"(,"qty":"5","avg_cost":"100","value":"500","sell_price":"150"},)"
                "{\"product_code\":\"P1\",\"product_name\":\"Beras\",\"warehouse_id\":" +
                std::to_string(wh_b_) +
                R"(,"qty":"2","avg_cost":"100","value":"200","sell_price":"150"}])");

  a = Get("/api/v1/reports/stock-movements");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Movements are listed newest first.
  EXPECT_EQ(Column(a, "number"), "M4,M3,M1,M2");
  EXPECT_EQ(Column(a, "date"), "2024-03-04,2024-03-03,2024-03-02,2024-03-01");
  EXPECT_EQ(Column(a, "qty"), "-1,1,-6,3");
  // The after figure is the balance of the movement's own warehouse: M1 and M3 leave 4 and then 5
  // in the first, M2 and M4 leave 3 and then 2 in the second.
  EXPECT_EQ(Column(a, "after"), "2,5,4,3");
  EXPECT_EQ(Column(a, "reference"), ",opname,shipment #42,opening");
  a = Get("/api/v1/reports/stock-movements?date_from=2024-03-02&date_to=2024-03-02");
  EXPECT_EQ(Column(a, "number"), "M1");
  a = Get("/api/v1/reports/stock-movements?search=m3");
  EXPECT_EQ(Column(a, "number"), "M3");

  const std::string p = "product_id=" + std::to_string(p1_);
  a = Get("/api/v1/reports/stock-card?" + p);
  // The card runs oldest first, the reverse of the movement list, and splits the signed quantity
  // into in and out. Its balance repeats each warehouse's own figure and is not a running sum
  // across warehouses.
  EXPECT_EQ(Column(a, "number"), "M2,M1,M3,M4");
  EXPECT_EQ(Column(a, "in") + "|" + Column(a, "out") + "|" + Column(a, "balance"),
            "3,0,1,0|0,6,0,1|3,4,5,2");
  // A warehouse_id that is not a number counts as no warehouse filter.
  EXPECT_EQ(Card(p + "&warehouse_id=abc"), "M2,M1,M3,M4");
  EXPECT_EQ(Card(p + "&warehouse_id=" + std::to_string(wh_b_)), "M2,M4");
  // The leading space is trimmed from the date, and both ends of the range are included.
  EXPECT_EQ(Card(p + "&date_from=%202024-03-02&date_to=2024-03-03"), "M1,M3");
  // Without a positive product id the card is empty rather than an error.
  for (const char* q : {"", "product_id=0", "product_id=-1", "product_id=abc"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(Card(q), "");
  }
}

TEST_F(StockReports, AScopedUserSeesOnlyItsWarehouses) {
  auto a = Get("/api/v1/reports/stock-valuation", clerk_);
  EXPECT_EQ(Column(a, "warehouse_id"), std::to_string(wh_a_));
  a = Get("/api/v1/reports/stock-movements", clerk_);
  EXPECT_EQ(Column(a, "number"), "M3,M1");
  const std::string p = "product_id=" + std::to_string(p1_);
  EXPECT_EQ(Card(p, clerk_), "M1,M3");
  // Asking for a warehouse outside the scope gives an empty card; the parameter can narrow the
  // scope but not widen it.
  EXPECT_EQ(Card(p + "&warehouse_id=" + std::to_string(wh_b_), clerk_), "");

  // Without its warehouse list a scoped request runs no report statement.
  fail_lookup_ = true;
  // The count is taken after the successful reads above, so any later change comes from the
  // failing requests.
  const int before = store_->calls;
  for (const std::string& path :
       {std::string("/stock-valuation"), std::string("/stock-movements"), "/stock-card?" + p}) {
    SCOPED_TRACE(path);
    a = Get("/api/v1/reports" + path, clerk_);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.at("error").at("message"), "Something went wrong");
  }
  EXPECT_EQ(store_->calls, before);
  // The admin has no store scope and needs no warehouse lookup, so the failure still switched on
  // does not touch this request.
  EXPECT_EQ(Get("/api/v1/reports/stock-valuation").status, 200);
}

TEST_F(ReportsDB, AStoreWithoutTheDetailedReportsAnswersEmpty) {
  auto a = Get("/api/v1/bare/sales-by-customer?page=3&per_page=5");
  // The requested page and size are echoed even though there is nothing to page through, and
  // last_page is 0 rather than 1.
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Data(a), "[]");
  EXPECT_EQ(Pagination(a), R"({"current_page":3,"per_page":5,"total":0,"last_page":0})");
  a = Get("/api/v1/bare/stock-card?product_id=1");
  EXPECT_EQ(Data(a), "[]");
}

}  // namespace
}  // namespace reports

// The exports through the router, with real bearer authentication and store
// scope, against a real database.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "internal/reports/pgtest_fixture.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpserver/stream.hpp"

namespace reports {
namespace {

using namespace reports::testing;

// Seeds one fixed set of invoices, orders, payments and cash book entries for every test. The
// expected texts below list these rows exactly, so a changed or added row changes several of them.
class Exports : public ReportsDB {
 protected:
  void SetUp() override {
    ReportsDB::SetUp();
    // A skip raised in the base SetUp returns from that function only, so the seeding has to be
    // left out here as well.
    if (IsSkipped()) return;
    // The customer names exercise CSV quoting: a comma, double quotes and a leading space each
    // force a quoted field.
    maju_ = Customer("C1", "Maju, Jaya");
    const int64_t besar = Customer("C2", "Toko \"Besar\""), awal = Customer("C3", " Awal");
    inv1_ = Invoice(maju_, "INV-1", "unpaid", "1234.5", "0", "'2024-02-01'::date");
    inv2_ = Invoice(besar, "INV-2", "partial", "1000", "400", "'2024-01-15'::date");
    // A number of \. is the end-of-data marker of PostgreSQL's COPY text, and the file is expected
    // to quote it. The invoice also shows that a paid one stays in the receivables export.
    inv3_ = Invoice(awal, "\\.", "paid", "0", "0", "'2024-03-01'::date");
    // INV-4 and INV-5 are there to be left out: the exact comparison of the receivables file has
    // no line for either.
    Invoice(awal, "INV-4", "cancelled", "10", "0", "'2024-01-01'::date");
    Invoice(awal, "INV-5", "overdue", "10", "0", "'2024-01-01'::date");
    const int64_t sup = Supplier("S1", "PT Sumber");
    // None of these four statuses may appear among the debts. With nothing paid, these orders also
    // stay out of the cash flow.
    for (const char* status : {"draft", "sent", "cancelled", "paid"}) {
      PurchaseOrder(sup, std::string("PO-") + status, "2024-01-02", status, "10", "0");
    }
    po_late_ = PurchaseOrder(sup, "PO-2", "2024-01-12", "received", "500", "200", "2024-02-12");
    // Without a due date this order tests the empty CSV cell, and with nothing paid it is a debt
    // that has no cash flow row.
    po_early_ = PurchaseOrder(sup, "PO-P", "2024-01-03", "partial", "80", "0");
    // The reverse case: a draft is no debt, but its 50 paid still counts as a cash flow expense.
    PurchaseOrder(sup, "PO-D", "2024-01-31", "draft", "90", "50");
    const int64_t product = Product("P1", "Beras", "1");
    so_customer_ = Customer("C4", "Sinar");
    // Gives PAY-3 a sales order to point at, through which its partner is found.
    const int64_t order = Order(so_customer_, store_b_, "2024-02-01", "confirmed", product, "1", "10");
    Payment("PAY-1", "App\\Models\\Invoice", inv1_, "2024-01-10", "500");
    // A payable type with no partner record behind it, and a negative amount that must keep its
    // sign and its income kind.
    Payment("PAY-2", "galon", 7, "2024-01-20", "-1500");
    Payment("PAY-3", "App\\Models\\SalesOrder", order, "2024-02-05", "10");
    // One entry for each store and one for none, so a scope on store A has both another store's
    // entry and an unassigned one to leave out. CF-N's reference id of 0 is expected back as null.
    cf_a_ = CashBook("CF-A", "income", "sales", "2024-01-15", "300", store_a_);
    CashBook("CF-B", "expense", "other", "2024-02-01", "0", store_b_);
    CashBook("CF-N", "expense", "salary", "2023-12-31", "100", std::nullopt, "manual", 0);
  }
  void Payment(const std::string& number, const std::string& type, int64_t payable,
               const std::string& date, const char* amount) {
    // Dates and amounts are bound as text and cast in the statement, so an amount such as -1500
    // never passes through a floating-point value.
    pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
                "amount, payment_method) VALUES ($1, $2, $3, $4::date, $5::numeric, 'cash')",
                number, type, payable, date, std::string(amount));
  }
  int64_t CashBook(const std::string& number, const std::string& type, const std::string& category,
                   const std::string& date, const char* amount, std::optional<int64_t> store,
                   std::optional<std::string> ref_type = std::nullopt,
                   std::optional<int64_t> ref_id = std::nullopt) {
    return Insert(
        "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, "
        "store_id, reference_type, reference_id) VALUES ($1, $2, $3, $4::date, $5::numeric, $6, "
        "$7, $8) RETURNING id",
        number, type, category, date, std::string(amount), store, ref_type, ref_id);
  }
  // Reads the headers kept from the latest request, so it has to be checked before the next Get.
  std::string Header(std::string_view name) const { return std::string(last_headers_.Get(name)); }
  int64_t maju_ = 0, so_customer_ = 0, inv1_ = 0, inv2_ = 0, inv3_ = 0, po_late_ = 0,
          po_early_ = 0, cf_a_ = 0;
};

TEST_F(Exports, ReceivablesAndDebts) {
  // The far future date_from would empty the list if it were applied; the full answer below shows
  // that receivables ignore it.
  auto a = Get("/api/v1/reports/receivables?date_from=2099-01-01", "", "text/csv");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=receivables.csv");
  const auto id = [](int64_t v) { return std::to_string(v); };
  // The file starts with the UTF-8 byte order mark. Rows follow the due date, not the number, so
  // INV-2 (15 January) precedes INV-1 (1 February). Amounts always have two decimals here, and the
  // remaining amount is total less paid: 1000 - 400 = 600.00.
  EXPECT_EQ(a.raw,
            "\xEF\xBB\xBF"
            "id,invoice_number,customer,invoice_date,due_date,status,total_amount,paid_amount,"
            "remaining_amount\n" +
                id(inv2_) +
                ",INV-2,\"Toko \"\"Besar\"\"\",2024-01-05,2024-01-15,partial,1000.00,400.00,"
                "600.00\n" +
                id(inv1_) + ",INV-1,\"Maju, Jaya\",2024-01-05,2024-02-01,unpaid,1234.50,0.00,1234.50\n" +
                id(inv3_) + ",\"\\.\",\" Awal\",2024-01-05,2024-03-01,paid,0.00,0.00,0.00\n");
  a = Get("/api/v1/reports/receivables", "", "application/json");
  ASSERT_EQ(a.status, 200) << a.raw;
  // In JSON the amounts are strings without padding, "1234.5" where the file has 1234.50. The
  // receivable row has the same fields as a cash flow row, with those that do not apply left empty
  // or null.
  EXPECT_EQ(json::serialize(a.Data().at(1)),
            R"({"id":)" + id(inv1_) + R"(,"number":"INV-1","partner_id":)" + id(maju_) +
                R"(,"partner":"Maju, Jaya","kind":"","date":"2024-01-05","due_date":"2024-02-01","status":"unpaid","amount":"1234.5","paid_amount":"0","remaining":"1234.5","category":"","reference_type":null,"reference_id":null})");
  EXPECT_EQ(json::serialize(a.body.at("meta")), R"({"request_id":"req-1"})");

  a = Get("/api/v1/reports/debts", "", "text/csv");
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=debts.csv");
  // PO-P has no due date, which shows as two commas in a row before its status.
  EXPECT_EQ(a.raw, "\xEF\xBB\xBF"
                   "id,po_number,supplier,order_date,due_date,status,total_amount,paid_amount,"
                   "remaining_amount\n" +
                       id(po_early_) + ",PO-P,PT Sumber,2024-01-03,,partial,80.00,0.00,80.00\n" +
                       id(po_late_) +
                       ",PO-2,PT Sumber,2024-01-12,2024-02-12,received,500.00,200.00,300.00\n");

  // Nothing to export: the header alone, or an empty list.
  a = Get("/api/v1/bare/debts", "", "text/csv");
  EXPECT_EQ(a.raw, "\xEF\xBB\xBF"
                   "id,po_number,supplier,order_date,due_date,status,total_amount,paid_amount,"
                   "remaining_amount\n");
  a = Get("/api/v1/bare/cashflow");
  EXPECT_EQ(Data(a), "[]");
}

TEST_F(Exports, CashflowUnionBoundsAndScope) {
  auto a = Get("/api/v1/reports/cashflow");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Payments, paid purchase orders and cash book entries are merged into one list by date, from
  // CF-N on 31 December to PAY-3 on 5 February.
  EXPECT_EQ(Column(a, "number"), "CF-N,PAY-1,PO-2,CF-A,PAY-2,PO-D,CF-B,PAY-3");
  // PAY-1 finds its partner through the invoice and PAY-3 through the sales order; rows without
  // one have 0. Only one supplier is seeded, so the bare SELECT is unambiguous.
  EXPECT_EQ(Column(a, "partner_id"),
            "0," + std::to_string(maju_) + "," +
                std::to_string(pool_->QueryRow("SELECT id FROM suppliers").Int64(0)) + ",0,0," +
                std::to_string(pool_->QueryRow("SELECT id FROM suppliers").Int64(0)) + ",0," +
                std::to_string(so_customer_));
  // "Maju, Jaya" contains the separator itself, so these eight values show nine comma-separated
  // pieces.
  EXPECT_EQ(Column(a, "partner"), ",Maju, Jaya,PT Sumber,,Pelanggan,PT Sumber,,Sinar");
  EXPECT_EQ(Column(a, "kind"), "expense,income,expense,income,income,expense,expense,income");
  EXPECT_EQ(Column(a, "status"), ",completed,received,,completed,draft,,completed");
  EXPECT_EQ(Column(a, "category"), "salary,sales,purchase,sales,sales,purchase,other,sales");
  // A purchase order counts with what was paid, not its total: PO-2 gives 200, with 500 - 200 =
  // 300 remaining below, and PO-D gives 50 with 40 remaining.
  EXPECT_EQ(Column(a, "amount"), "100,500,200,300,-1500,50,0,10");
  EXPECT_EQ(Column(a, "remaining"), "0,0,300,0,0,40,0,0");
  EXPECT_EQ(Column(a, "reference_type"),
            R"(manual,App\Models\Invoice,purchase_order,null,galon,purchase_order,null,App\Models\SalesOrder)");
  EXPECT_EQ(json::serialize(a.Data().at(0).at("reference_id")), "null");
  EXPECT_EQ(json::serialize(a.Data().at(4).at("reference_id")), "7");

  struct Case {
    std::string query, numbers;
  };
  // Both bounds are inclusive, as PO-D on 31 January shows. In the second case the encoded space
  // makes the start date unusable, so it is dropped and not trimmed, and CF-N from December
  // returns.
  const Case cases[] = {
      {"date_from=2024-01-01&date_to=2024-01-31", "PAY-1,PO-2,CF-A,PAY-2,PO-D"},
      {"date_from=%202024-01-01&date_to=2024-01-31", "CF-N,PAY-1,PO-2,CF-A,PAY-2,PO-D"},
      {"date_from=2024-02-01", "CF-B,PAY-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Column(Get("/api/v1/reports/cashflow?" + c.query), "number"), c.numbers);
  }

  // A store's staff get that store's cash book only.
  a = Get("/api/v1/reports/cashflow", clerk_, "text/csv");
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=cashflow.csv");
  // Only CF-A is left: payments and purchase orders disappear along with store B's entry and the
  // one without a store.
  EXPECT_EQ(a.raw, "\xEF\xBB\xBF"
                   "id,transaction_number,type,category,transaction_date,amount\n" +
                       std::to_string(cf_a_) + ",CF-A,income,sales,2024-01-15,300.00\n");
  a = Get("/api/v1/reports/cashflow", "", "text/csv");
  EXPECT_NE(a.raw.find(",PAY-2,income,sales,2024-01-20,-1500.00\n"), std::string::npos) << a.raw;
  EXPECT_NE(a.raw.find(",CF-B,expense,other,2024-02-01,0.00\n"), std::string::npos) << a.raw;
}

// The answer of the whole list, as the envelope writes it.
std::string WholeJSON(const std::vector<CSVRow>& rows) {
  httpserver::Response res;
  // The request id has to equal the one the routed requests carry, since the bodies are compared
  // byte for byte.
  httpresponse::OK(res, 200, "req-1", rows);
  return res.body;
}

// The file and the JSON answer sent as they are read, in batches, have the
// bytes of those written from the whole list.
TEST_F(Exports, StreamedAnswersEqualTheWholeList) {
  // Every third entry belongs to store A, which makes 1500 of 4500; the others have no store, as
  // the CASE has no ELSE. With only 40 different dates, more than a hundred entries share each
  // day, so the order within a day is tested too.
  pool_->Exec(
      "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, "
      "store_id) SELECT 'BULK-' || g, 'income', 'other', DATE '2024-01-01' + g % 40, g, "
      "CASE WHEN g % 3 = 0 THEN $1::bigint END FROM generate_series(1, 4500) AS g",
      store_a_);
  ExportRepository repo(pool_);
  const std::optional<std::vector<int64_t>> scoped{{store_a_}};
  struct Case {
    std::string path, bearer;
    RowType kind;
    std::vector<CSVRow> rows;
  };
  // The expected rows are read before any request is made, and nothing is written afterwards. The
  // 2030 case covers a stream without rows.
  const Case cases[] = {
      {"/receivables", admin_, kReceivables, repo.ReceivableRows()},
      {"/debts", admin_, kDebts, repo.DebtRows()},
      {"/cashflow", admin_, kCashflow, repo.CashflowRows("", "", std::nullopt)},
      {"/cashflow?date_from=2024-01-05", admin_, kCashflow,
       repo.CashflowRows("2024-01-05", "", std::nullopt)},
      {"/cashflow?date_from=2024-01-05&date_to=2024-01-20", admin_, kCashflow,
       repo.CashflowRows("2024-01-05", "2024-01-20", std::nullopt)},
      {"/cashflow?date_from=2030-01-01", admin_, kCashflow,
       repo.CashflowRows("2030-01-01", "", std::nullopt)},
      {"/cashflow", clerk_, kCashflow, repo.CashflowRows("", "", scoped)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto a = Get("/api/v1/reports" + c.path, c.bearer, "text/csv");
    ASSERT_EQ(a.status, 200);
    // More rows than two batches of the cursor.
    if (c.path == "/cashflow" && c.bearer == admin_) {
      EXPECT_GT(std::count(a.raw.begin(), a.raw.end(), '\n'), 4500);
    }
    EXPECT_EQ(a.raw, WriteCSV(c.kind, c.rows));
    // An empty Accept header must give the same JSON as asking for it.
    for (const char* accept : {"", "application/json"}) {
      const auto j = Get("/api/v1/reports" + c.path, c.bearer, accept);
      ASSERT_EQ(j.status, 200);
      EXPECT_EQ(Header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(j.raw, WholeJSON(c.rows));
    }
  }
}

// A client that leaves mid-answer: the producer stops at the refused write,
// and dropping it gives the cursor's connection back.
TEST_F(Exports, LeftMidStreamFreesItsConnection) {
  pool_->Exec(
      "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount) "
      "SELECT 'BULK-' || g, 'income', 'other', DATE '2024-01-01' + g % 40, g "
      "FROM generate_series(1, 4500) AS g");
  for (const char* accept : {"text/csv", "application/json"}) {
    SCOPED_TRACE(accept);
    // The request is built by hand so that the test holds the producer itself and can decide when
    // the reading stops.
    auto req = routecall::NewRequest("GET", "/api/v1/reports/cashflow", "");
    req.headers.Set("Authorization", admin_);
    req.headers.Set("Accept", accept);
    httpserver::Response res;
    router_.Handle(req, res);
    ASSERT_EQ(res.status, 200) << res.body;
    httpserver::BodyProducer produce = httpserver::TakeBodyStream(req);
    ASSERT_TRUE(produce);
    // The cursor is already open before the first piece is produced, and no other connection is
    // still held from handling the request.
    EXPECT_EQ(pool_->Stats().in_use_conns, 1);  // the cursor's
    int pieces = 0;
    // The first piece is accepted (1 < 2) and the second refused (2 < 2 is false), so a count of
    // exactly 2 proves that nothing was sent after the refusal.
    produce([&](std::string_view) { return ++pieces < 2; });
    EXPECT_EQ(pieces, 2);
    produce = nullptr;
    EXPECT_EQ(pool_->Stats().in_use_conns, 0);
  }
}

}  // namespace
}  // namespace reports

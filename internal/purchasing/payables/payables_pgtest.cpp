// Goods receipts, purchase vouchers and supplier debts through their routes,
// with the two journal hooks replaced by recording fakes.
#include <atomic>
#include <future>
#include <thread>

#include "internal/purchasing/testsupport_pg.hpp"
#include "pkg/logger/logger.hpp"

namespace purchasing::testing {
namespace {

using boost::json::array;
using boost::json::object;

// One recorded call of the payment hook. The texts are owned copies, because the hook receives
// views that need not outlive the call.
struct PayCall {
  std::string po_number, voucher_number, account;
  Decimal amount;
  std::optional<int64_t> user_id;
};

// Sends requests through the router to a real database and keeps what the journal hooks were
// given, so a test can compare the answer, the stored rows and the journal input. Both hooks can
// be told to fail.
class Payables : public PurchasingDB {
 protected:
  void SetUp() override {
    PurchasingDB::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the code
    // below would use a pool and service that may not be set up.
    if (IsSkipped()) return;
    payables_->WithAccrual([this](const Context&, const GRAccrualInput& in, std::optional<int64_t>) {
      std::lock_guard lock(hooks_mu_);
      // Throws before recording, so a refused accrual leaves accruals_ unchanged.
      if (accrual_error_) throw errors::Text("unknown department");
      accruals_.push_back(in);
      // The number comes from the length of the list, so it starts again at JR-ACC-1 once a test
      // clears accruals_.
      return "JR-ACC-" + std::to_string(accruals_.size());
    });
    // This fake ignores the transaction it is handed and records in memory. An entry in payments_
    // therefore stays even when the payment is rolled back later.
    payables_->WithAccounting([this](const Context&, database::DBTX&, std::string_view po,
                                std::string_view voucher, std::string_view account,
                                const Decimal& amount, std::optional<int64_t> user) {
      std::lock_guard lock(hooks_mu_);
      if (pay_error_) throw errors::Text("akun tidak ditemukan");
      payments_.push_back(
          {std::string(po), std::string(voucher), std::string(account), amount, user});
      return "JR-PAY-" + std::to_string(payments_.size());
    });
    wh_store_ = pool_
                    ->QueryRow("INSERT INTO stores (code, name, warehouse_id) "
                               "VALUES ('T1', 'Toko 1', $1) RETURNING id",
                               warehouse_)
                    .Int64(0);
    // A second warehouse with its own store, used to try a receipt for the wrong warehouse and a
    // user whose scope lies elsewhere.
    other_wh_ = pool_
                    ->QueryRow("INSERT INTO warehouses (code, name) VALUES ('GDG-9', 'Gudang 9') "
                               "RETURNING id")
                    .Int64(0);
    other_store_ = pool_
                       ->QueryRow("INSERT INTO stores (code, name, warehouse_id) "
                                  "VALUES ('T2', 'Toko 2', $1) RETURNING id",
                                  other_wh_)
                       .Int64(0);
  }

  // Builds the request by hand and runs it through the router, so middleware and permissions apply
  // without a network. An empty bearer stands for the admin, an empty key sends no Idempotency-Key
  // header, and a sink captures the request's log lines.
  Answer Send(const std::string& method, const std::string& target, const std::string& body,
              const std::string& key = "", const std::string& bearer = "",
              std::shared_ptr<logger::MemorySink> sink = nullptr) {
    httpserver::Request req;
    req.method = method;
    req.target = target;
    auto q = target.find('?');
    // Without a question mark q is npos, and substr then yields the whole target.
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.request_id = "req-1";
    req.body = body;
    req.headers.Set("Authorization", bearer.empty() ? admin_ : bearer);
    if (!key.empty()) req.headers.Set("Idempotency-Key", key);
    if (sink) req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Debug, sink));
    httpserver::Response res;
    router_.Handle(req, res);
    Answer a;
    // A status of 0 means that the handler set none, which is read as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    // An empty body is not parsed, since the JSON parser would throw on it; the raw text stays
    // available for failure messages.
    if (!res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }

  // An approved order of the given lines (product, quantity, price) and header.
  int64_t ApprovedOrder(array items, const std::function<void(object&)>& edit = {}) {
    int64_t id = CreateID(BodyWith(std::move(items), edit));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The id comes back even if approval failed.
    EXPECT_EQ(Call("POST", Path(id, "/approve")).status, 200);
    return id;
  }
  // Quantities travel as strings, so fractions such as "0.3" reach the decoder without passing
  // through a binary float.
  static object GRLine(int64_t product, const char* received, const char* rejected = "0") {
    return {{"product_id", product},
            {"quantity_received", received},
            {"quantity_rejected", rejected}};
  }
  std::string GRBody(int64_t order, array lines,
                     const std::function<void(object&)>& edit = {}) const {
    object o{{"purchase_order_id", order},
             {"warehouse_id", warehouse_},
             {"received_date", "2026-02-06"},
             {"items", std::move(lines)}};
    // The edit runs last, so a test can overwrite a default field or add one such as
    // department_code.
    if (edit) edit(o);
    return boost::json::serialize(o);
  }
  Answer Receive(const std::string& body, const std::string& key = "",
                 const std::string& bearer = "") {
    return Send("POST", "/api/v1/goods-receipts", body, key, bearer);
  }
  Answer Pay(int64_t order, const std::string& amount, std::optional<int64_t> voucher = {},
             const std::string& bearer = "") {
    object o{{"amount", amount}};
    // The key is left out when there is no voucher. An id of 0 is still sent, and the service
    // treats that as a voucher to look up.
    if (voucher) o["voucher_id"] = *voucher;
    return Send("POST", Path(order, "/pay"), boost::json::serialize(o), "", bearer);
  }
  // Creates a voucher of 100000 and returns its id, or 0 after a failed creation, which has then
  // been reported.
  int64_t Voucher(const std::string& cash_account = "") {
    object o{{"amount", "100000"}};
    if (!cash_account.empty()) o["cash_account_code"] = cash_account;
    Answer a = Send("POST", "/api/v1/vouchers", boost::json::serialize(o));
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.ID() : 0;
  }
  // Prints a result as text, each cell followed by a bar and each row by a line break, so one cell
  // holding 18 in a four-place column reads "18.0000|\n". No rows give an empty string. The
  // statement must use $1, because the id is bound every time.
  std::string Text(const std::string& sql, int64_t id) {
    auto r = pool_->Query(sql, id);
    std::string out;
    for (int i = 0; i < r.Rows(); ++i) {
      for (int c = 0; c < r.Columns(); ++c) out += std::string(r.Text(i, c)) + "|";
      out += "\n";
    }
    return out;
  }
  // Everything a receipt may touch, as text.
  std::string ReceiptState(int64_t order) {
    // The parts on stocks and row counts cover the whole tables, so a stray write to another
    // product or order shows up too. Their "$1 > 0" filters by nothing for a real id; it is there
    // to use the bound parameter.
    return Text("SELECT status, subtotal, total_amount, remaining_amount, paid_amount "
                "FROM purchase_orders WHERE id = $1",
                order) +
           Text("SELECT id, received_quantity FROM purchase_order_items "
                "WHERE purchase_order_id = $1 ORDER BY id",
                order) +
           Text("SELECT product_id, warehouse_id, quantity, reserved_quantity FROM stocks "
                "WHERE $1 > 0 ORDER BY 1, 2",
                order) +
           Text("SELECT (SELECT count(*) FROM stock_movements), "
                "(SELECT count(*) FROM goods_receipts), (SELECT count(*) FROM goods_receipt_items), "
                "(SELECT count(*) FROM stock_operation_receipts) WHERE $1 > 0",
                order);
  }
  std::string PaymentState(int64_t order, int64_t voucher) {
    // Includes updated_at, so a write that puts back the same values still counts as a change.
    return Text("SELECT status, paid_amount, remaining_amount, updated_at FROM purchase_orders "
                "WHERE id = $1",
                order) +
           Text("SELECT status, updated_at FROM vouchers WHERE id = $1", voucher);
  }
  std::string OrderField(int64_t order, const char* column) {
    // A placeholder cannot stand for a column name, so it is joined into the text and must come
    // from a literal in the test. The cast keeps the column's scale, hence "10000.00" and not
    // "10000".
    return pool_
        ->QueryRow("SELECT " + std::string(column) + "::text FROM purchase_orders WHERE id = $1",
                   order)
        .String(0);
  }
  // The user belongs to the second store alone, whose warehouse is other_wh_. Orders for
  // warehouse_ are then outside the user's scope and answer 404, not 403.
  int64_t ScopedWarehouseUser() {
    int64_t u = User("scoped@po.test", "warehouse");
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", other_store_, u);
    return u;
  }

  // Guards the two recording lists, since the parallel tests run the hooks on several threads at
  // once.
  std::mutex hooks_mu_;
  bool accrual_error_ = false, pay_error_ = false;
  std::vector<GRAccrualInput> accruals_;
  std::vector<PayCall> payments_;
  int64_t wh_store_ = 0, other_wh_ = 0, other_store_ = 0;
};

// ---- goods receipts ----

TEST_F(Payables, ReceiptBooksStockCutsRejectedValueAndMovesTheOrder) {
  // Ordered value 10 x 1000 + 4 x 500 = 12000.
  int64_t order = ApprovedOrder({Line(product_, "10", "1000"), Line(unitless_, "4", "500")});
  // A stock row that exists keeps its reserved quantity; a missing one is made.
  pool_->Exec(
      "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) "
      "VALUES ($1, $2, 5, 2)",
      unitless_, warehouse_);
  // The lines are sent in the reverse of product order, so the sorted answer below cannot come
  // from the request's own order. Of product_ 8 are accepted and 2 rejected; unitless_ arrives in
  // full.
  Answer a = Receive(GRBody(order, {GRLine(unitless_, "4"), GRLine(product_, "8", "2")}));
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto& gr = a.Data();
  EXPECT_EQ(gr.at("status"), "confirmed");
  EXPECT_TRUE(std::string(gr.at("gr_number").as_string()).starts_with("GR-20260205-"));
  const auto& items = gr.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("product_id").as_int64(), product_);  // sorted by product id
  EXPECT_EQ(items[0].at("quantity_rejected"), "2");
  EXPECT_EQ(items[1].at("product_id").as_int64(), unitless_);

  // The order line of product_ stands at 8 of 10. The rejected 2 lower the order's value but do
  // not complete the line.
  EXPECT_EQ(OrderField(order, "status"), "partial");
  EXPECT_EQ(OrderField(order, "subtotal"), "10000.00");  // 12000 - 2 x 1000
  EXPECT_EQ(OrderField(order, "total_amount"), "10000.00");
  EXPECT_EQ(OrderField(order, "remaining_amount"), "10000.00");
  EXPECT_EQ(Text("SELECT received_quantity FROM purchase_order_items WHERE purchase_order_id = $1 "
                 "ORDER BY id",
                 order),
            "8.0000|\n4.0000|\n");
  // The row for product_ is new and starts from 0. The existing row goes from 5 to 9 and keeps its
  // 2 reserved.
  EXPECT_EQ(Text("SELECT product_id, quantity, reserved_quantity FROM stocks "
                 "WHERE warehouse_id = $1 ORDER BY product_id",
                 warehouse_),
            std::to_string(product_) + "|8.0000|0.0000|\n" + std::to_string(unitless_) +
                "|9.0000|2.0000|\n");
  const int64_t id = a.ID();
  // A movement's number joins the receipt id and the receipt line's id, which keeps it distinct
  // for each line. The before and after quantities must frame the booked one: 0 to 8, and 5 to 9.
  EXPECT_EQ(Text("SELECT movement_number, movement_type, quantity, quantity_before, "
                 "quantity_after, reference_type, reference_id, created_by FROM stock_movements "
                 "WHERE reference_id = $1 ORDER BY product_id",
                 id),
            "SM-GR-" + std::to_string(id) + "-" + std::to_string(items[0].at("id").as_int64()) +
                "|stock_in|8.0000|0.0000|8.0000|goods_receipt|" + std::to_string(id) + "|" +
                std::to_string(admin_id_) + "|\n" + "SM-GR-" + std::to_string(id) + "-" +
                std::to_string(items[1].at("id").as_int64()) +
                "|stock_in|4.0000|5.0000|9.0000|goods_receipt|" + std::to_string(id) + "|" +
                std::to_string(admin_id_) + "|\n");

  // Only accepted goods count against the ordered quantity: 2 more, not 3.
  Answer over = Receive(GRBody(order, {GRLine(product_, "3")}));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.Message(),
            "quantity_received + quantity_rejected exceeds outstanding purchase quantity");
  Answer rest = Receive(GRBody(order, {GRLine(product_, "2")}));
  ASSERT_EQ(rest.status, 201) << rest.raw;
  // 8 + 2 reaches the ordered 10 and the other line was already full, so the order closes.
  EXPECT_EQ(OrderField(order, "status"), "received");

  // The detail shows the refused line and the product texts.
  Answer detail = Call("GET", "/api/v1/goods-receipts/" + std::to_string(id));
  ASSERT_EQ(detail.status, 200) << detail.raw;
  const auto& first = detail.Data().at("items").as_array()[0];
  EXPECT_EQ(first.at("quantity_rejected"), "2");
  EXPECT_EQ(first.at("product_code"), "PRD-1");
  // The journal number belongs to the answer that created the receipt; a later read does not carry
  // it.
  EXPECT_FALSE(detail.Data().as_object().contains("journal_number"));
  Answer list = Call("GET", "/api/v1/goods-receipts");
  ASSERT_EQ(list.status, 200);
  // Two, because the refused receipt of 3 in between was not stored.
  EXPECT_EQ(list.body.at("meta").at("pagination").at("total").as_int64(), 2);
  EXPECT_EQ(list.Data().as_array()[0].at("po_number").as_string(), OrderField(order, "po_number"));
  EXPECT_EQ(list.Data().as_array()[0].at("supplier_name"), "PT Sumber Makmur");
  EXPECT_FALSE(list.Data().as_array()[0].as_object().contains("items"));
}

TEST_F(Payables, RejectedOnlyLineAndDebtFloorAtZero) {
  int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  // An approved order can be paid before goods arrive. This leaves 1000 open, less than the value
  // about to be rejected.
  ASSERT_EQ(Pay(order, "9000").status, 200);
  Answer a = Receive(GRBody(order, {GRLine(product_, "0", "3")}));
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_EQ(OrderField(order, "remaining_amount"), "0.00");  // 3000 cut from 1000 open
  // 10000 less the rejected 3 x 1000. With 9000 paid the plain difference would be negative, which
  // is why the open amount stops at 0.
  EXPECT_EQ(OrderField(order, "total_amount"), "7000.00");
  EXPECT_EQ(OrderField(order, "status"), "partial");
  // A line with nothing accepted still writes its stock movement, with quantity 0.
  EXPECT_EQ(Text("SELECT quantity FROM stock_movements WHERE reference_id = $1", a.ID()),
            "0.0000|\n");
}

TEST_F(Payables, RepeatedProductCompletesPerLine) {
  int64_t order = ApprovedOrder({Line(product_, "10", "1000"), Line(product_, "10", "1000")});
  Answer a = Receive(GRBody(order, {GRLine(product_, "10")}));
  ASSERT_EQ(a.status, 201) << a.raw;
  // The 10 pieces are booked on one of the two equal lines, leaving the other at 0 of 10.
  // Completion is judged line by line, so the order stays partial.
  EXPECT_EQ(OrderField(order, "status"), "partial");
  ASSERT_EQ(Receive(GRBody(order, {GRLine(product_, "0.5")})).status, 400);  // the used line is full
}

TEST_F(Payables, ReceiptRefusalsChangeNothing) {
  // The cases below share this order. That works because a refusal books nothing, so all 10 pieces
  // are still outstanding for the next case.
  int64_t open = ApprovedOrder({Line(product_, "10", "1000")});
  int64_t cancelled = ApprovedOrder({Line(product_, "10", "1000")});
  ASSERT_EQ(Call("POST", Path(cancelled, "/cancel")).status, 200);
  int64_t draft = CreateID(BodyWith({Line(product_, "10", "1000")}));
  int64_t received = ApprovedOrder({Line(product_, "1", "1000")});
  ASSERT_EQ(Receive(GRBody(received, {GRLine(product_, "1")})).status, 201);
  const std::string scoped = Bearer(ScopedWarehouseUser());
  struct Case {
    const char* name;
    // The order whose state is compared, which need not be the one named in the body: the
    // unknown-order case watches the open order instead.
    int64_t order;
    std::string body;
    // Empty means the admin.
    std::string bearer;
    int status;
    const char* message;
  };
  // The second case adds up across request lines: 6 and 5 would each fit into 10, but their sum of
  // 11 does not. Dates are checked against the calendar as well as the format, so 30 February is
  // refused.
  const Case cases[] = {
      {"9 + 2 against 10", open, GRBody(open, {GRLine(product_, "9", "2")}), "", 400,
       "quantity_received + quantity_rejected exceeds outstanding purchase quantity"},
      {"6 and 5 on two request lines", open,
       GRBody(open, {GRLine(product_, "6"), GRLine(product_, "5")}), "", 400,
       "quantity_received + quantity_rejected exceeds outstanding purchase quantity"},
      {"both quantities 0", open, GRBody(open, {GRLine(product_, "0")}), "", 400,
       "at least one positive quantity_received is required"},
      {"a negative quantity", open, GRBody(open, {GRLine(product_, "-1")}), "", 400,
       "quantity_received / quantity_rejected must be >= 0"},
      {"a product not on the order", open, GRBody(open, {GRLine(unitless_, "1")}), "", 404,
       "Not found"},
      {"another warehouse", open,
       GRBody(open, {GRLine(product_, "1")}, [&](object& o) { o["warehouse_id"] = other_wh_; }),
       "", 400, "receipt warehouse must match purchase order"},
      {"a cancelled order", cancelled, GRBody(cancelled, {GRLine(product_, "1")}), "", 409,
       "po cannot be cancelled"},
      {"a draft order", draft, GRBody(draft, {GRLine(product_, "1")}), "", 409,
       "po is not approved"},
      {"a received order", received, GRBody(received, {GRLine(product_, "1")}), "", 409,
       "po is not approved"},
      {"a warehouse outside the scope", open, GRBody(open, {GRLine(product_, "1")}), scoped, 404,
       "Not found"},
      {"no items", open, GRBody(open, {}), "", 400, "items are required"},
      {"a bad received date", open,
       GRBody(open, {GRLine(product_, "1")}, [](object& o) { o["received_date"] = "06-02-2026"; }),
       "", 400, "received_date must be YYYY-MM-DD"},
      {"a bad expiry date", open,
       GRBody(open,
              {object{{"product_id", product_},
                      {"quantity_received", "1"},
                      {"expired_date", "2026-02-30"}}}),
       "", 400, "expired_date must be YYYY-MM-DD"},
      {"no received date", open,
       GRBody(open, {GRLine(product_, "1")}, [](object& o) { o["received_date"] = ""; }), "",
       400, "received_date is required"},
      {"an unknown order", open, GRBody(987654, {GRLine(product_, "1")}), "", 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a failure points at the case that changed something.
    const std::string before = ReceiptState(c.order);
    Answer a = Receive(c.body, "", c.bearer);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
    EXPECT_EQ(ReceiptState(c.order), before);
  }
}

TEST_F(Payables, ReplayAnswersTheFirstReceiptFromItsRecord) {
  int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  const std::string body = GRBody(order, {GRLine(product_, "3")});
  Answer first = Receive(body, "gr-key-1");
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(first.Data().at("journal_number"), "JR-ACC-1");
  const std::string after_first = ReceiptState(order);
  // No route guard is mounted here: the stored record alone answers.
  Answer again = Receive(body, "gr-key-1");
  ASSERT_EQ(again.status, 201) << again.raw;
  EXPECT_EQ(again.ID(), first.ID());
  EXPECT_EQ(again.Data().at("gr_number"), first.Data().at("gr_number"));
  EXPECT_EQ(again.Data().at("created_at"), first.Data().at("created_at"));
  // The replay does not run the accrual hook again, so there is no journal number to answer; the
  // single recorded accrual confirms it.
  EXPECT_FALSE(again.Data().as_object().contains("journal_number"));
  EXPECT_EQ(ReceiptState(order), after_first);
  EXPECT_EQ(accruals_.size(), 1u);

  // 4 would fit into the 7 still outstanding, so this refusal comes from the key being tied to the
  // first request's content and not from the quantity.
  Answer other = Receive(GRBody(order, {GRLine(product_, "4")}), "gr-key-1");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.Message(), "idempotency key already used with a different stock operation");
  EXPECT_EQ(ReceiptState(order), after_first);
}

TEST_F(Payables, AccrualInputAndRefusedAccrual) {
  // 10 x 1000 at 11% tax: tax 1100 on a subtotal of 10000.
  int64_t taxed = ApprovedOrder({Line(product_, "10", "1000")},
                                [](object& o) { o["tax_percent"] = 11; });
  int64_t plain = ApprovedOrder({Line(product_, "10", "1000")});
  struct Case {
    const char* name;
    int64_t order;
    const char* received;
    const char* rejected;
    const char* department;
    const char* dpp;
    const char* tax;
  };
  // The taxable amount is accepted quantity times price, and the tax is that amount times the
  // order's tax divided by its current subtotal. The first and third cases share one order, so
  // their sequence matters: the third relies on the first having rejected a piece.
  const Case cases[] = {
      // 3 x 1000 x 0.11 = 330; the rejected 1 plays no part.
      {"taxed, department sent", taxed, "3", "1", "GUDANG", "3000", "330"},
      // No tax on the order; no department: the hook decides.
      {"plain order", plain, "0.3", "0", "", "300", "0"},
      // The subtotal is now 9000 after the cut above: 1000 x 1100/9000 = 122.2.
      {"ratio of the order as it stands, rounded", taxed, "1", "0", "", "1000", "122"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the list emptied, each case can expect exactly one entry and the number JR-ACC-1.
    accruals_.clear();
    Answer a = Receive(GRBody(c.order, {GRLine(product_, c.received, c.rejected)},
                              [&](object& o) { o["department_code"] = c.department; }));
    ASSERT_EQ(a.status, 201) << a.raw;
    ASSERT_EQ(accruals_.size(), 1u);
    const GRAccrualInput& in = accruals_[0];
    EXPECT_EQ(in.gr_id, a.ID());
    EXPECT_EQ(in.gr_number, a.Data().at("gr_number").as_string());
    EXPECT_EQ(in.po_number, OrderField(c.order, "po_number"));
    EXPECT_EQ(in.received_date, "2026-02-06");
    EXPECT_EQ(in.dpp, Decimal::Parse(c.dpp)) << in.dpp.String();
    EXPECT_EQ(in.tax, Decimal::Parse(c.tax)) << in.tax.String();
    EXPECT_EQ(in.department, c.department);
    EXPECT_EQ(a.Data().at("journal_number"), "JR-ACC-1");
  }

  // From here the hook throws. The receipt must still answer 201 and move stock, only without a
  // journal number: the accrual cannot undo a receipt.
  accrual_error_ = true;
  auto sink = std::make_shared<logger::MemorySink>();
  const std::string before_stock = Text("SELECT quantity FROM stocks WHERE product_id = $1",
                                        product_);
  // The empty key and bearer are there to reach the sink, the last parameter.
  Answer refused = Send("POST", "/api/v1/goods-receipts",
                        GRBody(plain, {GRLine(product_, "1")}), "", "", sink);
  ASSERT_EQ(refused.status, 201) << refused.raw;
  EXPECT_FALSE(refused.Data().as_object().contains("journal_number"));
  EXPECT_NE(Text("SELECT quantity FROM stocks WHERE product_id = $1", product_), before_stock);
  // Shows that the loop met the expected message; without the flag a log lacking it would pass
  // unnoticed.
  bool warned = false;
  for (const auto& line : sink->Lines()) {
    auto v = boost::json::parse(line);
    // The log may hold other messages of the same request, which are passed over.
    if (v.at("msg") != "payable_accrual_draft_failed") continue;
    warned = true;
    EXPECT_EQ(v.at("level"), "WARN");
    EXPECT_EQ(v.at("gr"), refused.Data().at("gr_number"));
    EXPECT_EQ(v.at("po").as_string(), OrderField(plain, "po_number"));
    EXPECT_EQ(v.at("user").as_int64(), admin_id_);
    EXPECT_EQ(v.at("error"), "unknown department");
  }
  EXPECT_TRUE(warned);
}

// ---- vouchers ----

TEST_F(Payables, VoucherCreateDefaultsAndReads) {
  int64_t order = CreateID();
  struct Case {
    const char* name;
    object body;
    int status;
    const char* message;
    // Null for the refused inputs, which have no voucher to look at.
    std::function<void(const boost::json::value&)> check;
  };
  // The defaults case has to stay first, because it expects the day's voucher number 0001. The
  // second case shows that a sent status is ignored and that the till account 1000.01.01 is
  // replaced by 1000.01.02.
  const Case cases[] = {
      {"defaults", object{{"amount", "0"}}, 201, "",
       [](const boost::json::value& v) {
         EXPECT_EQ(v.at("voucher_date"), "2026-02-05");
         EXPECT_EQ(v.at("type"), "payment");
         EXPECT_EQ(v.at("cash_account_code"), "1000.01.02");
         EXPECT_EQ(v.at("status"), "available");
         EXPECT_EQ(v.at("voucher_number"), "PV-20260205-0001");
         EXPECT_TRUE(v.at("printed_at").is_null());
       }},
      {"till account and a status sent", object{{"cash_account_code", "1000.01.01"},
                                                {"status", "used"}, {"amount", 5}},
       201, "",
       [](const boost::json::value& v) {
         EXPECT_EQ(v.at("cash_account_code"), "1000.01.02");
         EXPECT_EQ(v.at("status"), "available");
       }},
      {"the order's supplier wins",
       object{{"po_id", order}, {"supplier_id", other_supplier_}, {"amount", "1.005"}}, 201, "",
       [&](const boost::json::value& v) {
         EXPECT_EQ(v.at("supplier_id").as_int64(), supplier_);
         EXPECT_EQ(v.at("amount"), "1.01");  // rounded once, as stored
       }},
      {"unknown order", object{{"po_id", 987654}}, 404, "Not found", nullptr},
      {"negative amount", object{{"amount", "-1"}}, 400, "amount must be >= 0", nullptr},
      {"thirtieth of February", object{{"voucher_date", "2026-02-30"}}, 400,
       "voucher_date must be YYYY-MM-DD", nullptr},
      {"day-month-year", object{{"voucher_date", "05-02-2026"}}, 400,
       "voucher_date must be YYYY-MM-DD", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Send("POST", "/api/v1/vouchers", boost::json::serialize(c.body));
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
    if (c.check && a.status == 201) {
      c.check(a.Data());
      Answer read = Call("GET", "/api/v1/vouchers/" + std::to_string(a.ID()));
      ASSERT_EQ(read.status, 200);
      // Of the accepted cases just one names an order, the one sending 1.005. Reading it back must
      // give the rounded 1.01 that the creation answered.
      if (c.body.contains("po_id")) {
        EXPECT_EQ(read.Data().at("amount"), "1.01");
      }
    }
  }
  // An id that is no number is answered like one that does not exist.
  EXPECT_EQ(Call("GET", "/api/v1/vouchers/abc").status, 404);
}

TEST_F(Payables, VoucherUpdateStatusListAndPrint) {
  int64_t order = CreateID();
  Answer made = Send("POST", "/api/v1/vouchers",
                     boost::json::serialize(object{{"amount", "500"},
                                                   {"po_id", order},
                                                   {"description", "Uang muka"}}));
  ASSERT_EQ(made.status, 201);
  const int64_t id = made.ID();
  const std::string path = "/api/v1/vouchers/" + std::to_string(id);

  // No amount sets 0; no status keeps it; supplier, order and cash code stay.
  Answer upd = Send("PUT", path,
                    R"({"type":"advance","po_id":1,"cash_account_code":"1000.03.01","supplier_id":)" +
                        std::to_string(other_supplier_) + "}");
  ASSERT_EQ(upd.status, 200) << upd.raw;
  // Here an omitted field does have an effect: the missing amount overwrites the 500 with 0, while
  // the missing description below is kept.
  EXPECT_EQ(upd.Data().at("amount"), "0");
  EXPECT_EQ(upd.Data().at("type"), "advance");
  EXPECT_EQ(upd.Data().at("status"), "available");
  EXPECT_EQ(upd.Data().at("description"), "Uang muka");
  EXPECT_EQ(upd.Data().at("po_id").as_int64(), order);
  EXPECT_EQ(upd.Data().at("supplier_id").as_int64(), supplier_);
  EXPECT_EQ(upd.Data().at("cash_account_code"), "1000.01.02");

  struct Case {
    const char* word;
    int status;
    const char* stored;
  };
  // Each row starts from the state the row before it left. The refused words follow "available",
  // so the stored status has to stay at that value; "Used" shows that case matters.
  const Case cases[] = {{"paid", 200, "used"},      {"used", 200, "used"},
                        {"pending", 200, "available"}, {"available", 200, "available"},
                        {"cancelled", 400, "available"}, {"", 400, "available"},
                        {"Used", 400, "available"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Answer a = Send("PATCH", path + "/status",
                    boost::json::serialize(object{{"status", c.word}}));
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 400) {
      EXPECT_EQ(a.Message(), "status must be available/used (pending/paid aliases accepted)");
    }
    EXPECT_EQ(Text("SELECT status FROM vouchers WHERE id = $1", id),
              std::string(c.stored) + "|\n");
  }
  // A missing status is refused like an empty one.
  EXPECT_EQ(Send("PUT", path + "/status", "{}").status, 400);
  ASSERT_EQ(Send("PUT", path + "/status", R"({"status":"paid"})").status, 200);
  Voucher();  // a second, available one

  struct ListCase {
    const char* query;
    int64_t total;
  };
  // The filter accepts the aliases as well: pending finds the available voucher and paid the used
  // one. An unknown word such as "Available" is not refused here, it matches nothing.
  const ListCase lists[] = {{"", 2},          {"?status=pending", 1}, {"?status=available", 1},
                            {"?status=paid", 1}, {"?status=used", 1},    {"?status=Available", 0}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.query);
    Answer a = Call("GET", std::string("/api/v1/vouchers") + l.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), l.total);
    EXPECT_EQ(static_cast<int64_t>(a.Data().as_array().size()), l.total);
  }

  Answer first = Send("POST", path + "/print", "");
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.Data().at("already_printed"), false);
  EXPECT_EQ(first.Data().at("printed_by").as_int64(), admin_id_);
  // A different user makes the second print, so an overwritten stamp would show in printed_by.
  const std::string other = RoleBearer("finance");
  Answer second = Send("POST", path + "/print", "", "", other);
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(second.Data().at("already_printed"), true);
  EXPECT_EQ(second.Data().at("printed_by").as_int64(), admin_id_);
  EXPECT_EQ(second.Data().at("printed_at"), first.Data().at("printed_at"));
}

// ---- supplier debts ----

TEST_F(Payables, DebtListFiltersSummaryAndSort) {
  // Three received or partial orders: one settled, one open with a due date,
  // one open without; and a draft that never lists.
  auto order = [&](const char* due) {
    // 2 x 1000 with one piece accepted and one rejected leaves an order of 1000, whose status is
    // partial.
    int64_t id = ApprovedOrder({Line(product_, "2", "1000")}, [&](object& o) {
      if (due) o["due_date"] = due;
    });
    EXPECT_EQ(Receive(GRBody(id, {GRLine(product_, "1", "1")})).status, 201);
    return id;
  };
  int64_t settled = order("2026-03-01");
  int64_t due = order("2026-02-20");
  int64_t undated = order(nullptr);
  CreateID();
  // Pays the whole 1000, while the next payment leaves 600 of its order open.
  ASSERT_EQ(Pay(settled, "1000").status, 200);
  ASSERT_EQ(Pay(due, "400").status, 200);

  // Keeps the rows in the order answered, so the comparison checks sorting along with filtering.
  auto ids = [](const Answer& a) {
    std::vector<int64_t> out;
    for (const auto& r : a.Data().as_array()) out.push_back(r.at("po_id").as_int64());
    return out;
  };
  struct Case {
    const char* query;
    std::vector<int64_t> ids;
  };
  // Without a sort key the rows run by due date, undated last: 20 February, 1 March, none. A
  // due_date filter keeps debts due up to that day and drops undated ones. Sort words are trimmed
  // and compared without case. By remaining amount the order is 0, 600, 1000, and page 2 of one
  // row each is the middle of the default order.
  const Case cases[] = {
      {"", {due, undated}},
      {"?status=all", {due, settled, undated}},
      {"?debt_status=paid", {settled}},
      {"?status=closed", {}},
      {"?status=all&due_date=2026-02-28", {due}},
      {"?status=all&sort_by=%20Due_Date%20&sort_dir=DESC", {undated, settled, due}},
      {"?status=all&sort_by=status&sort_dir=desc", {due, settled, undated}},
      {"?status=all&sort_by=remaining_amount", {settled, due, undated}},
      {"?status=all&per_page=1&page=2", {settled}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", std::string("/api/v1/purchase-orders/debts") + c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(ids(a), c.ids);
    // The summary ignores the status filter and the paging (not the due date).
    const auto& meta = a.body.at("meta");
    if (std::string(c.query).find("due_date") == std::string::npos) {
      EXPECT_EQ(meta.at("total_amount"), "1600");  // 600 + 1000 open
      // 1000 + 400: the settled order counts here, although it is missing from the count of 2
      // below.
      EXPECT_EQ(meta.at("total_paid"), "1400");
      EXPECT_EQ(meta.at("debt_count").as_int64(), 2);
      EXPECT_EQ(meta.at("active_suppliers").as_int64(), 1);
    }
  }
  Answer a = Call("GET", "/api/v1/purchase-orders/debts?debt_status=paid");
  EXPECT_EQ(a.Data().as_array()[0].at("rejected_value"), "1000");
  EXPECT_EQ(a.Data().as_array()[0].at("rejected_lines").as_int64(), 1);
  // The undated order comes third in the default order, and its due date is a JSON null, not an
  // empty string.
  EXPECT_TRUE(Call("GET", "/api/v1/purchase-orders/debts?status=all")
                  .Data()
                  .as_array()[2]
                  .at("due_date")
                  .is_null());
  // Month and day need two digits.
  EXPECT_EQ(Call("GET", "/api/v1/purchase-orders/debts?due_date=2026-2-1").status, 400);
}

TEST_F(Payables, PaymentJournalAccountsAndStatuses) {
  int64_t approved = ApprovedOrder({Line(product_, "10", "1000")});
  int64_t received = ApprovedOrder({Line(product_, "1", "1000")});
  ASSERT_EQ(Receive(GRBody(received, {GRLine(product_, "1")})).status, 201);
  // This voucher keeps its account 1000.03.01, whereas the next one is stored with 1000.01.02 in
  // place of the till account. The journal lines below depend on that difference.
  int64_t bank = Voucher("1000.03.01");
  int64_t till = Voucher("1000.01.01");
  const std::string bank_updated = Text("SELECT updated_at FROM vouchers WHERE id = $1", bank);

  Answer a = Pay(approved, "400");
  ASSERT_EQ(a.status, 200) << a.raw;
  // A payment alone moves an approved order to partial, before any goods have arrived.
  EXPECT_EQ(a.Data().at("status"), "partial");
  EXPECT_EQ(a.Data().at("paid_amount"), "400");
  EXPECT_EQ(a.Data().at("remaining_amount"), "9600");
  // 10000 - 400 leaves exactly 9600, so this settles the order.
  ASSERT_EQ(Pay(approved, "9600", bank).status, 200);
  ASSERT_EQ(Pay(received, "1", till).status, 200);
  // A received order keeps its status when paid.
  EXPECT_EQ(OrderField(received, "status"), "received");
  EXPECT_EQ(OrderField(approved, "remaining_amount"), "0.00");
  // Nothing is open any more, so even the smallest accepted amount is refused. The hook is not
  // reached, which is why three payments are recorded below and not four.
  EXPECT_EQ(Pay(approved, "1").Message(), "Jumlah pembayaran melebihi sisa hutang");

  ASSERT_EQ(payments_.size(), 3u);
  const std::string po = OrderField(approved, "po_number");
  EXPECT_EQ(payments_[0].po_number, po);
  EXPECT_EQ(payments_[0].voucher_number, "");
  // The default account for a payment without a voucher.
  EXPECT_EQ(payments_[0].account, "1000.01.02");
  EXPECT_EQ(payments_[0].amount, Decimal::FromInt(400));
  EXPECT_EQ(payments_[0].user_id, admin_id_);
  EXPECT_EQ(payments_[1].account, "1000.03.01");
  // A number like PV-20260205-0001 has 16 characters; the cut removes the bar and line break that
  // Text adds.
  EXPECT_EQ(payments_[1].voucher_number,
            Text("SELECT voucher_number FROM vouchers WHERE id = $1", bank).substr(0, 16));
  EXPECT_EQ(payments_[2].account, "1000.01.02");
  EXPECT_EQ(Text("SELECT status FROM vouchers WHERE id = $1", bank), "used|\n");
  // Paying with a voucher marks it used but leaves updated_at as it was.
  EXPECT_EQ(Text("SELECT updated_at FROM vouchers WHERE id = $1", bank), bank_updated);
  // The rule a payment has to keep: paid and remaining together make up the total.
  EXPECT_EQ(Text("SELECT paid_amount + remaining_amount = total_amount FROM purchase_orders "
                 "WHERE id = $1",
                 approved),
            "t|\n");
}

TEST_F(Payables, PaymentRefusalsChangeNothing) {
  int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  int64_t draft = CreateID();
  int64_t cancelled = ApprovedOrder({Line(product_, "1", "1000")});
  ASSERT_EQ(Call("POST", Path(cancelled, "/cancel")).status, 200);
  int64_t voucher = Voucher();
  int64_t used = Voucher();
  ASSERT_EQ(Send("PATCH", "/api/v1/vouchers/" + std::to_string(used) + "/status",
                 R"({"status":"used"})")
                .status,
            200);
  struct Case {
    const char* name;
    int64_t order;
    const char* amount;
    std::optional<int64_t> voucher;
    int status;
    const char* message;
  };
  // The limits sit on both sides: 0.5 is under the minimum of 1, and 10000.01 is one hundredth
  // above the debt. Voucher id 0 is looked up and not found, unlike a payment that names no
  // voucher.
  const Case cases[] = {
      {"0.5", order, "0.5", std::nullopt, 400, "amount must be >= 1"},
      {"above the debt", order, "10000.01", voucher, 409,
       "Jumlah pembayaran melebihi sisa hutang"},
      {"a draft", draft, "1", voucher, 409, "po belum disetujui \u2014 hutang belum ada"},
      {"a cancelled order", cancelled, "1", voucher, 409,
       "po belum disetujui \u2014 hutang belum ada"},
      {"a used voucher", order, "1", used, 409, "voucher tidak tersedia"},
      {"voucher id 0", order, "1", int64_t{0}, 404, "Not found"},
      {"an unknown order", 987654, "1", voucher, 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Covers the case's order and both vouchers. For the unknown order the first part is empty
    // before and after.
    const std::string before = PaymentState(c.order, voucher) + PaymentState(order, used);
    Answer a = Pay(c.order, c.amount, c.voucher);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
    EXPECT_EQ(PaymentState(c.order, voucher) + PaymentState(order, used), before);
  }
  // The refusals come before the journal hook, so a refused payment has posted nothing.
  EXPECT_TRUE(payments_.empty());
  // Exactly the open debt passes.
  EXPECT_EQ(Pay(order, "10000", voucher).status, 200);
}

TEST_F(Payables, RefusedOrUncommittedPaymentLeavesNoTrace) {
  int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  int64_t voucher = Voucher();
  const std::string before = PaymentState(order, voucher);
  // The hook now throws inside the payment, after the amount and voucher have passed their checks.
  // Its text must reach the client behind the prefix that names the posting step.
  pay_error_ = true;
  Answer a = Pay(order, "100", voucher);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Message(), "posting jurnal pembayaran hutang: akun tidak ditemukan");
  EXPECT_EQ(PaymentState(order, voucher), before);
  pay_error_ = false;

  // A commit refused after the journal was posted: the journal, written on the
  // payment's transaction, goes with it (see the wiring test with real journals).
  pool_->Exec(
      "CREATE FUNCTION test_fail_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.paid_amount > OLD.paid_amount THEN RAISE EXCEPTION 'injected'; END IF; "
      "RETURN NEW; END $$");
  // Being deferred, the trigger fires at COMMIT and not at the UPDATE, so the payment's own
  // statements succeed and the commit is what fails.
  pool_->Exec(
      "CREATE CONSTRAINT TRIGGER test_fail_commit AFTER UPDATE ON purchase_orders "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION test_fail_commit()");
  Answer failed = Pay(order, "100", voucher);
  EXPECT_NE(failed.status, 200) << failed.raw;
  EXPECT_EQ(PaymentState(order, voucher), before);
  // This one entry is from the second attempt, since the first threw before recording. It proves
  // that the hook had run when the commit failed.
  EXPECT_EQ(payments_.size(), 1u);
}

// ---- concurrency ----

TEST_F(Payables, ParallelPaymentsAndReceiptsSerialiseOnTheOrder) {
  // Repeated because one run may happen to execute the two threads one after the other and miss a
  // race.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    payments_.clear();
    int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
    int64_t voucher = Voucher();
    // Two payments whose sum exceeds the debt.
    std::vector<int> statuses(2);
    {
      // 6000 twice is 12000 against a debt of 10000. Each would pass alone, so the loser must see
      // the winner's payment before it checks the debt.
      std::thread t1([&] { statuses[0] = Pay(order, "6000").status; });
      std::thread t2([&] { statuses[1] = Pay(order, "6000").status; });
      t1.join();
      t2.join();
    }
    // Either thread may win, so the statuses are sorted before the comparison.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
    // The loser was refused before its journal was posted.
    EXPECT_EQ(payments_.size(), 1u);
    // Two payments naming one voucher.
    std::vector<Answer> answers(2);
    {
      // 4000 is still open, so the amount of 1 cannot be the reason for a refusal; just the
      // voucher, which may be used once, separates the two.
      std::thread t1([&] { answers[0] = Pay(order, "1", voucher); });
      std::thread t2([&] { answers[1] = Pay(order, "1", voucher); });
      t1.join();
      t2.join();
    }
    int ok = 0;
    for (const auto& a : answers) {
      if (a.status == 200) {
        ++ok;
      } else {
        EXPECT_EQ(a.status, 409);
        EXPECT_EQ(a.Message(), "voucher tidak tersedia");
      }
    }
    EXPECT_EQ(ok, 1);
    // Two receipts whose sum exceeds what is outstanding.
    {
      // 6 + 6 exceeds the 10 outstanding. The order is partial through its payments by now and
      // still takes a receipt.
      std::thread t1([&] { statuses[0] = Receive(GRBody(order, {GRLine(product_, "6")})).status; });
      std::thread t2([&] { statuses[1] = Receive(GRBody(order, {GRLine(product_, "6")})).status; });
      t1.join();
      t2.join();
    }
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{201, 400}));
  }
}

// The receipts belong to different orders, so locking the order does not hold them apart. What
// they share is the stock row of one product, where a lost update would leave less than 6 x 3 =
// 18.
TEST_F(Payables, ParallelReceiptsOfOneProductLoseNoStock) {
  constexpr int kOrders = 6;
  std::vector<int64_t> orders;
  for (int i = 0; i < kOrders; ++i) orders.push_back(ApprovedOrder({Line(product_, "5", "100")}));
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int64_t o : orders) {
    // The order id is captured by value, because the loop variable changes while the threads run.
    threads.emplace_back([&, o] {
      if (Receive(GRBody(o, {GRLine(product_, "3")})).status == 201) ++created;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), kOrders);
  EXPECT_EQ(Text("SELECT quantity FROM stocks WHERE product_id = $1", product_), "18.0000|\n");
  EXPECT_EQ(Text("SELECT sum(quantity) FROM stock_movements WHERE product_id = $1", product_),
            "18.0000|\n");
  // Every movement starts where another ended.
  EXPECT_EQ(Text("SELECT count(DISTINCT quantity_before) FROM stock_movements "
                 "WHERE product_id = $1",
                 product_),
            std::to_string(kOrders) + "|\n");
}

TEST_F(Payables, PaymentsBeyondThePoolSizeAllComplete) {
  // A payment and its journal share one connection, so more payments than
  // connections only wait their turn: none fails, none hangs.
  database::Config cfg = pool_->config();
  // Two connections for six payments. If a payment needed a second connection while holding its
  // first, two of them could occupy the pool and wait for each other.
  cfg.max_conns = 2;
  // Long enough that waiting for a turn does not itself fail a payment on a slow machine.
  cfg.acquire_timeout = std::chrono::seconds(60);
  auto small = std::make_shared<database::Pool>(cfg);
  // Draws on the transaction when it is given one, and takes a connection from the small pool
  // otherwise.
  auto seq = [small](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
    return seq::Next(tx ? *tx : *small, key, bucket);
  };
  // Captured by reference in the service below, so it has to be declared first and outlive it.
  OrderService reader(std::make_shared<OrderRepository>(small), seq,
                      timeutil::BusinessClock(nullptr));
  PayableService svc(std::make_shared<PayableRepository>(small), seq,
                     timeutil::BusinessClock(nullptr),
                     [&reader](int64_t id) { return reader.GetOrder(id); });
  svc.WithAccounting([](const Context&, database::DBTX& tx, std::string_view, std::string_view,
                        std::string_view, const Decimal&, std::optional<int64_t>) {
    // Runs on the payment's transaction, as a real journal would, and so needs no connection of
    // its own.
    return tx.QueryRow("SELECT 'JR-' || txid_current()::text").String(0);
  });
  std::vector<int64_t> orders;
  for (int i = 0; i < 6; ++i) orders.push_back(ApprovedOrder({Line(product_, "1", "1000")}));
  std::vector<std::future<std::string>> done;
  for (int64_t o : orders) {
    // launch::async gives each payment its own thread; the default policy could defer the call
    // until get and remove the overlap. Errors come back as text, with an empty string for
    // success.
    done.push_back(std::async(std::launch::async, [&svc, o]() -> std::string {
      try {
        svc.PayDebt(Context{}, o, Decimal::FromInt(1000), std::nullopt, 0);
        return "";
      } catch (const std::exception& e) {
        return e.what();
      }
    }));
  }
  for (auto& f : done) {
    // A guard against a hang, not a speed goal.
    ASSERT_EQ(f.wait_for(std::chrono::minutes(3)), std::future_status::ready);
    EXPECT_EQ(f.get(), "");
  }
  // Counted through the fixture's own pool, which sees committed payments alone.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM purchase_orders WHERE paid_amount > 0").Int64(0),
            6);
}

}  // namespace
}  // namespace purchasing::testing

// Values at the edge through the built server, one table per rule: decimals
// rounded once where they enter (what is answered is what is stored, and
// every sum, stock movement and journal uses it), dates of the years 0001 to
// 9999 only, numbers beyond a column answered by the shared 400, and NUL in
// text refused on every route. A refused request writes nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr const char* kEdgesPassword = "s3cret-pass";
constexpr const char* kOutOfRange = "One of the submitted numbers is out of range.";

struct Answer {
  int status = 0;
  std::string raw;
  json::value body;
  std::string Message() const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("message").as_string());
  }
  const json::value& Data() const { return body.at("data"); }
  std::string Str(std::string_view key) const {
    const json::value& v = Data().at(key);
    return v.is_string() ? std::string(v.as_string()) : json::serialize(v);
  }
};

// A refusal: status, message, and nothing written.
struct Refusal {
  const char* name;
  std::string method, path, body;
  int status;
  std::string message;
};

class ValueEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    db_ = testdb::FreshDatabase("value_edges");
    pool_ = database::New(db_);
    const int64_t admin =
        auth::CreateUser(*pool_, {"Admin", "admin@edges.test", auth::HashPassword(kEdgesPassword),
                                  "admin", std::nullopt, true})
            .id;
    // The administrator also shops, so the cart routes are reachable.
    pool_->Exec("UPDATE users SET application_access = 'platform' WHERE id = $1", admin);
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price, is_active)
        VALUES ('SKU-1', 'Air Galon', 1, 1000, true);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity)
        SELECT id, 1, 100, 0 FROM products;
      INSERT INTO suppliers (code, name) VALUES ('S-1', 'PT Sumber Air');
      INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, status,
                                   subtotal, total_amount, remaining_amount)
        VALUES ('PO-EDGE-1', 1, 1, '2026-08-01', 'approved', 1000, 1000, 1000);
    )sql");
    customer_ = pool_
                    ->QueryRow("INSERT INTO customers (code, name, user_id) "
                               "VALUES ('C-EDGE', 'Budi', $1) RETURNING id",
                               admin)
                    .Int64(0);
    product_ = pool_->QueryRow("SELECT id FROM products WHERE code = 'SKU-1'").Int64(0);
    cash_ = pool_->QueryRow("SELECT id FROM cash_accounts ORDER BY id LIMIT 1").Int64(0);
    expense_ = pool_->QueryRow("SELECT id FROM accounts WHERE code = '5000'").Int64(0);
    std::map<std::string, std::string> env{{"DATABASE_URL", db_},
                                           {"REDIS_URL", testdb::RedisURL()}};
    server_ = std::make_unique<testproc::TestServer>("edges", std::move(env));
    port_ = server_->Port();
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    token_ = testproc::SignIn(port_, "admin@edges.test", kEdgesPassword);
  }

  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
    server_.reset();
  }

  // Every write carries a fresh idempotency key (the guarded routes want one);
  // keys kept in Redis outlive the database, so they carry the run's prefix.
  Answer Send(const std::string& method, const std::string& path, const std::string& body = "") {
    testhttp::Call c;
    c.method = method;
    c.target = "/api/v1" + path;
    c.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    if (method != "GET") c.headers.push_back({"Idempotency-Key", prefix_ + std::to_string(++keys_)});
    if (!body.empty()) c.body = body;
    testhttp::Reply r = testhttp::Do(port_, c);
    Answer a;
    a.status = r.status;
    a.raw = r.body;
    json::error_code ec;
    if (!r.body.empty()) a.body = json::parse(r.body, ec);
    return a;
  }

  std::string Text(const std::string& sql) {
    auto r = pool_->Query(sql);
    if (r.Rows() == 0 || r.IsNull(0, 0)) return "<null>";
    return std::string(r.Text(0, 0));
  }

  // Everything a refused request must leave as it was: orders and lines, stock
  // and its movements, the books, the payables, the cart and every number drawn.
  std::string Written() {
    return Text(
        "SELECT concat_ws(' | ', (SELECT count(*) FROM sales_orders), "
        "(SELECT count(*) FROM sales_order_items), "
        "(SELECT string_agg(quantity || '/' || reserved_quantity, ',') FROM stocks), "
        "(SELECT count(*) FROM stock_movements), (SELECT count(*) FROM journal_entries), "
        "(SELECT count(*) FROM journal_lines), (SELECT count(*) FROM cashflows), "
        "(SELECT count(*) FROM advances), (SELECT count(*) FROM payment_vouchers), "
        "(SELECT string_agg(paid_amount || '/' || remaining_amount, ',') FROM purchase_orders), "
        "(SELECT count(*) FROM membership_tiers), "
        "(SELECT coalesce(string_agg(product_id || 'x' || quantity, ','), '') FROM cart_items), "
        "(SELECT coalesce(sum(counter), 0) FROM document_number_sequences))");
  }

  std::string JournalBody(const std::string& date, const std::string& amount,
                          const std::string& description = "edge") {
    return R"({"journal_type": "general", "entry_date": ")" + date + R"(", "description": ")" +
           description + R"(", "lines": [{"account_code": "110401", "debit": )" + amount +
           R"(, "credit": 0}, {"account_code": "4100", "debit": 0, "credit": )" + amount + "}]}";
  }
  std::string AdvanceBody(const std::string& date, const std::string& amount) {
    return R"({"type": "sales", "advance_date": ")" + date + R"(", "amount": )" + amount +
           R"(, "customer_id": )" + std::to_string(customer_) + "}";
  }
  std::string CashflowBody(const std::string& date, const std::string& amount,
                           const std::string& description = "till") {
    return R"({"type": "income", "category": "sales", "transaction_date": ")" + date +
           R"(", "amount": )" + amount + R"(, "description": ")" + description +
           R"(", "account_id": )" + std::to_string(cash_) + "}";
  }
  std::string VoucherBody(const std::string& date, const std::string& amount) {
    return R"({"voucher_date": ")" + date + R"(", "account_id": )" + std::to_string(cash_) +
           R"(, "payee": "PT Sumber Air", "payment_method": "transfer", "lines": [{"account_id": )" +
           std::to_string(expense_) + R"(, "amount": )" + amount + "}]}";
  }
  std::string OrderBody(const std::string& quantity) {
    return R"({"customer_id": )" + std::to_string(customer_) +
           R"(, "warehouse_id": 1, "items": [{"product_id": )" + std::to_string(product_) +
           R"(, "quantity": )" + quantity + R"(, "unit_price": 1000}]})";
  }
  std::string CartItem(const std::string& sku, const std::string& quantity) {
    return R"({"sku": ")" + sku + R"(", "quantity": )" + quantity + "}";
  }
  // The refusal's status and message, and nothing written.
  void ExpectRefused(const Refusal& c) {
    SCOPED_TRACE(c.name);
    const std::string before = Written();
    const Answer a = Send(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message) << a.raw;
    EXPECT_EQ(Written(), before);
  }
  int64_t PurchaseOrder() {
    return pool_->QueryRow("SELECT id FROM purchase_orders WHERE po_number = 'PO-EDGE-1'").Int64(0);
  }

  std::string db_, token_, prefix_ = testdb::UniquePrefix();
  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<testproc::TestServer> server_;
  uint16_t port_ = 0;
  int64_t customer_ = 0, product_ = 0, cash_ = 0, expense_ = 0, keys_ = 0;
};

TEST_F(ValueEdges, DecimalsAreRoundedOnceToTheirColumnWhereTheyEnter) {
  // Order lines hold two places: stock is reserved and the order summed by
  // the stored quantity, and the answer shows it.
  Answer order = Send("POST", "/sales-orders", OrderBody("\"1.005\""));
  ASSERT_EQ(order.status, 201) << order.raw;
  const std::string id = std::to_string(order.Data().at("id").as_int64());
  EXPECT_EQ(Text("SELECT quantity || ' ' || base_quantity || ' ' || subtotal "
                 "FROM sales_order_items WHERE sales_order_id = " + id),
            "1.01 1.0100 1010.00");
  EXPECT_EQ(Text("SELECT subtotal || ' ' || total_amount FROM sales_orders WHERE id = " + id),
            "1010.00 1010.00");
  EXPECT_EQ(Text("SELECT reserved_quantity FROM stocks"), "1.0100");
  EXPECT_EQ(order.Data().at("items").at(0).at("quantity").as_string(), "1.01");

  // A supplier payment keeps paid + remaining = total, and the journal posts
  // the amount the debt dropped by.
  const std::string po = std::to_string(PurchaseOrder());
  Answer paid = Send("POST", "/purchase-orders/" + po + "/pay", R"({"amount": "1.005"})");
  ASSERT_EQ(paid.status, 200) << paid.raw;
  EXPECT_EQ(Text("SELECT paid_amount || ' ' || remaining_amount || ' ' || "
                 "(paid_amount + remaining_amount = total_amount) FROM purchase_orders "
                 "WHERE id = " + po),
            "1.01 998.99 true");
  EXPECT_EQ(Text("SELECT total_debit || ' ' || total_credit || ' ' || status "
                 "FROM journal_entries ORDER BY id DESC LIMIT 1"),
            "1.01 1.01 posted");

  // A three-place journal is stored as its lines show, and it posts.
  Answer draft = Send("POST", "/accounting/journals", JournalBody("2026-09-03", "\"10.005\""));
  ASSERT_EQ(draft.status, 201) << draft.raw;
  const std::string jid = std::to_string(draft.Data().at("id").as_int64());
  EXPECT_EQ(Text("SELECT e.total_debit || ' ' || (SELECT sum(debit) FROM journal_lines l "
                 "WHERE l.journal_entry_id = e.id) FROM journal_entries e WHERE e.id = " + jid),
            "10.01 10.01");
  Answer posted = Send("POST", "/accounting/journals/" + jid + "/post");
  EXPECT_EQ(posted.status, 200) << posted.raw;

  // The cash-flow book answers what it stores.
  Answer flow = Send("POST", "/cashflows", CashflowBody("2026-08-10", "\"12.345\""));
  ASSERT_EQ(flow.status, 201) << flow.raw;
  EXPECT_EQ(flow.Str("amount"), "12.35");
  EXPECT_EQ(Text("SELECT amount FROM cashflows"), "12.35");

  // The cart keeps four places.
  Answer cart = Send("POST", "/cart/items", CartItem("SKU-1", "\"1.23456\""));
  ASSERT_EQ(cart.status, 200) << cart.raw;
  EXPECT_EQ(Text("SELECT quantity FROM cart_items"), "1.2346");
  ASSERT_EQ(Send("DELETE", "/cart").status, 204);

  // Values that round to 0 where more than 0 is asked, and a percentage
  // tier past a whole discount: refused by the route's own rule.
  const Refusal refusals[] = {
      {"order line of 0.001", "POST", "/sales-orders", OrderBody("0.001"), 400,
       "quantity must be >= 1"},
      {"cash flow of 0.001", "POST", "/cashflows", CashflowBody("2026-08-10", "\"0.001\""), 400,
       "amount must be > 0"},
      {"voucher line of 0.004", "POST", "/payment-vouchers", VoucherBody("2026-08-10", "0.004"),
       400, "allocation lines need account_id and positive amount"},
      {"cart line of 0.00004", "POST", "/cart/items", CartItem("SKU-1", "\"0.00004\""), 400,
       "quantity must be greater than 0"},
      {"percentage tier of 150", "POST", "/memberships/tiers",
       R"({"code": "wide", "name": "Wide", "discount_type": "percentage", "discount_value": 150})",
       422, "discount_value must be <= 100"},
      {"percentage tier of 100.005", "POST", "/memberships/tiers",
       R"({"code": "wide", "name": "Wide", "discount_type": "percentage",
           "discount_value": "100.005"})",
       422, "discount_value must be <= 100"},
  };
  for (const Refusal& c : refusals) {
    ExpectRefused(c);
  }

  // A storefront checkout places the cart's line as the order line stores it:
  // 0.001 is no quantity there, and nothing is reserved, ordered or numbered.
  ASSERT_EQ(Send("POST", "/cart/items", CartItem("SKU-1", "\"0.001\"")).status, 200);
  ExpectRefused({"checkout of 0.001", "POST", "/cart/checkout", R"({"payment_method": "transfer"})", 400,
       "invalid checkout: product and quantity must be valid"});
}

TEST_F(ValueEdges, DatesAreYearsOneTo9999ThroughOneReader) {
  struct DateCase {
    const char* date;
    bool valid;
  };
  const DateCase dates[] = {
      {"0000-01-01", false}, {"0001-01-01", true}, {"9999-12-31", true}, {"10000-01-01", false}};
  // Writes of each subsystem, each with its usual date refusal.
  struct Write {
    const char* name;
    std::string path;
    std::function<std::string(const std::string&)> body;
    std::string refusal;  // within the route's usual date message
  };
  const Write writes[] = {
      {"journal entry_date", "/accounting/journals",
       [&](const std::string& d) { return JournalBody(d, "5"); }, "YYYY-MM-DD"},
      {"advance advance_date", "/accounting/advances",
       [&](const std::string& d) { return AdvanceBody(d, "5"); }, "YYYY-MM-DD"},
      {"payment voucher voucher_date", "/payment-vouchers",
       [&](const std::string& d) { return VoucherBody(d, "5"); }, "YYYY-MM-DD"},
  };
  for (const Write& w : writes) {
    for (const DateCase& d : dates) {
      SCOPED_TRACE(std::string(w.name) + " " + d.date);
      const std::string before = Written();
      const Answer a = Send("POST", w.path, w.body(d.date));
      EXPECT_NE(a.status, 500) << a.raw;
      if (d.valid) {
        EXPECT_EQ(a.status, 201) << a.raw;
      } else {
        EXPECT_EQ(a.status, 400) << a.raw;
        EXPECT_NE(a.Message().find(w.refusal), std::string::npos) << a.raw;
        EXPECT_EQ(Written(), before);
      }
    }
  }
  // List filters: a date out of range is the list's usual 400.
  const std::string lists[] = {"/invoices",          "/payments",   "/accounting/ledger",
                               "/accounting/journals", "/cashflows", "/reports/trial-balance"};
  for (const std::string& list : lists) {
    for (const DateCase& d : dates) {
      for (const char* param : {"date_from", "date_to"}) {
        SCOPED_TRACE(list + "?" + param + "=" + d.date);
        const Answer a = Send("GET", list + "?" + param + "=" + d.date);
        EXPECT_EQ(a.status, d.valid ? 200 : 400) << a.raw;
      }
    }
  }
  // The period routes: the month after 9999-12 is reckoned without wrapping,
  // and a year no date can carry is the period refusal.
  struct Period {
    const char* method;
    const char* path;
    int status;
  };
  const Period periods[] = {
      {"GET", "/accounting/periods/9999/12/preview", 200},
      {"POST", "/accounting/periods/9999/12/validate", 200},
      {"GET", "/accounting/periods/32767/1/preview", 400},
      {"POST", "/accounting/periods/32767/1/validate", 400},
      {"POST", "/accounting/periods/32767/12/close", 400},
      {"GET", "/accounting/periods/0/1/preview", 400},
  };
  for (const Period& p : periods) {
    SCOPED_TRACE(std::string(p.method) + " " + p.path);
    const Answer a = Send(p.method, p.path);
    EXPECT_EQ(a.status, p.status) << a.raw;
  }
  // No answer carried an internal text.
  EXPECT_EQ(server_->Process().RawOutput().find("internal_error"), std::string::npos);
}

TEST_F(ValueEdges, NumbersBeyondAColumnAreTheShared400) {
  const char* numbers[] = {"\"1234567890123456\"", "\"99999999999999999999\"", "1e20"};
  for (const char* n : numbers) {
    const Refusal cases[] = {
        {"journal line", "POST", "/accounting/journals", JournalBody("2026-09-03", n), 400,
         kOutOfRange},
        {"advance amount", "POST", "/accounting/advances", AdvanceBody("2026-09-03", n), 400,
         kOutOfRange},
        {"cart quantity", "POST", "/cart/items", CartItem("SKU-1", n), 400, kOutOfRange},
        // Routes that already answered so: kept that way.
        {"cash flow amount", "POST", "/cashflows", CashflowBody("2026-08-10", n), 400,
         kOutOfRange},
        {"supplier payment", "POST", "/purchase-orders/" + std::to_string(PurchaseOrder()) + "/pay",
         std::string(R"({"amount": )") + n + "}", 409, "Jumlah pembayaran melebihi sisa hutang"},
    };
    for (const Refusal& c : cases) {
      ExpectRefused(c);
    }
  }
}

// The edge check names the member, before the route's own body reader.
TEST_F(ValueEdges, NulInTextIsRefusedByTheSharedBodyReader) {
  const std::string tail = " must be UTF-8 text without NUL characters.";
  const Refusal cases[] = {
      {"cart item sku", "POST", "/cart/items", CartItem("SKU-1\\u0000junk", "1"), 400,
       "Field \"sku\"" + tail},
      {"cart checkout notes", "POST", "/cart/checkout",
       R"({"payment_method": "transfer", "notes": "pagi\u0000"})", 400, "Field \"notes\"" + tail},
      {"cash flow description", "POST", "/cashflows",
       CashflowBody("2026-08-10", "5", "ti\\u0000ll"), 400, "Field \"description\"" + tail},
      {"journal description", "POST", "/accounting/journals",
       JournalBody("2026-09-03", "5", "a\\u0000b"), 400, "Field \"description\"" + tail},
  };
  // The checkout needs something in the cart to get as far as its notes.
  ASSERT_EQ(Send("POST", "/cart/items", CartItem("SKU-1", "1")).status, 200);
  for (const Refusal& c : cases) {
    ExpectRefused(c);
  }
}

// One case per way a client's value once reached the database and came back
// 500: each is now a 4xx naming what was wrong, and nothing is written.
TEST_F(ValueEdges, HostileValuesAreTheClientsMistake) {
  const std::string tail = " must be UTF-8 text without NUL characters.";
  const std::string target =
      R"({"role_level": "gm", "scope_level": "kota", "scope_name": "Bandung", "user_id": )" +
      Text("SELECT id FROM users WHERE email = 'admin@edges.test'");
  Answer made = Send("POST", "/sales-targets", target + R"(, "period": "2026-01"})");
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string target_id = std::to_string(made.Data().at("id").as_int64());
  const std::string employee = R"({"name": "Sari", "nik": "3201", "employee_number": "EMP-EDGE"})";
  ASSERT_EQ(Send("POST", "/employees", employee).status, 201);
  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  std::string many = R"({"widgets": [0)";
  for (int i = 0; i < 100000; ++i) many += ",0";
  many += "]}";

  const Refusal cases[] = {
      // Text that is not UTF-8, or holds NUL, wherever it comes.
      {"query surrogate", "GET", "/tracking/lookup?q=%ED%A0%80", "", 400,
       "Query parameter \"q\"" + tail},
      {"query nul", "GET", "/products?search=ab%00", "", 400,
       "Query parameter \"search\"" + tail},
      {"path nul", "PUT", "/dashboard/widgets/policy/%00", R"({"widgets": []})", 400,
       "Path parameter \"role\"" + tail},
      {"json column nul", "PUT", "/dashboard/widgets/preferences", R"({"widgets": ["a\u0000b"]})",
       400, "Field \"widgets.0\"" + tail},
      {"json nul deep", "POST", "/sales-orders",
       R"({"items": [{"product_id": 1, "quantity": 1}, {"note": "\u0000"}]})", 400,
       "Field \"items.1.note\"" + tail},
      {"json too deep", "POST", "/suppliers", deep, 400,
       "Request body is nested deeper than 32 levels."},
      {"json too many values", "PUT", "/dashboard/widgets/preferences", many, 413,
       "Request body holds more than 100000 values."},
      // Dates read by the one reader.
      {"order list date", "GET", "/sales-orders?date_from=2026-13-01", "", 400,
       "date_from must be YYYY-MM-DD"},
      {"activity log impossible date", "GET", "/activity-logs?date_from=0000-00-00", "", 400,
       "date_from must be YYYY-MM-DD or an RFC 3339 time"},
      {"activity log number", "GET", "/activity-logs?date_to=1e3", "", 400,
       "date_to must be YYYY-MM-DD or an RFC 3339 time"},
      // A period in its format, a missing target, a text past its column.
      {"target period create", "POST", "/sales-targets", target + R"(, "period": "2026-01-15"})",
       400, "period must be YYYY-MM"},
      {"target period update", "PUT", "/sales-targets/" + target_id,
       target + R"(, "period": "2026-1"})", 400, "period must be YYYY-MM"},
      {"target missing", "PUT", "/sales-targets/99999999", target + R"(, "period": "2026-02"})",
       404, "Target tidak ditemukan"},
      {"target level too long", "PUT", "/sales-targets/" + target_id,
       R"({"role_level": ")" + std::string(30, 'g') + R"(", "period": "2026-02"})", 400,
       "One of the submitted values is too long."},
      // A unique value the client chose.
      {"employee number taken", "POST", "/employees", employee, 400,
       "A record with this value already exists."},
  };
  for (const Refusal& c : cases) {
    ExpectRefused(c);
  }
  // A header value is held to the same text.
  testhttp::Call c;
  c.method = "GET";
  c.target = "/api/v1/products";
  c.headers = {{"Authorization", "Bearer " + token_}, {"X-Client-Note", "caf\xc3"}};
  const testhttp::Reply r = testhttp::Do(port_, c);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("Header \\\"X-Client-Note\\\""), std::string::npos) << r.body;
  EXPECT_EQ(server_->Process().RawOutput().find("internal_error"), std::string::npos);
}

// An order holds at most 1,000 lines: the limit itself is taken, one more is
// refused by name before anything is priced or reserved.
TEST_F(ValueEdges, AnOrderHoldsAtMostAThousandLines) {
  auto order = [&](int lines) {
    std::string items;
    for (int i = 0; i < lines; ++i) {
      if (i) items += ",";
      items += R"({"product_id": )" + std::to_string(product_) + R"(, "quantity": 1})";
    }
    return R"({"customer_id": )" + std::to_string(customer_) +
           R"(, "warehouse_id": 1, "items": [)" + items + "]}";
  };
  ExpectRefused({"1001 lines", "POST", "/sales-orders", order(1001), 400,
                 "items must hold at most 1000 lines"});
  const auto started = std::chrono::steady_clock::now();
  const Answer a = Send("POST", "/sales-orders", order(1000));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(a.status, 201) << a.raw.substr(0, 300);
  EXPECT_EQ(a.Data().at("items").as_array().size(), 1000u);
  // Printed, never judged: speed is the benchmarks' business.
  std::printf("a 1000-line order took %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace

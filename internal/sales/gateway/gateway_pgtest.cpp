// The payment gateway against a real database and a fake gateway on
// loopback: hosted checkout, QRIS charges and signed notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/gateway/gateway_http.hpp"
#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "pkg/trace/trace.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

using gateway::Service;
using gateway::Handler;

namespace json = boost::json;
using httpserver::Request;
using httpserver::Response;
using namespace std::chrono_literals;

// The fake gateway, the service settings and the notification signer share this key, so signatures
// and Basic credentials match unless a test passes another key on purpose.
constexpr const char* kKey = "SB-Mid-server-test-key";

// Who sends a request. Without a user the request carries no identity; without stores no store
// scope is attached, which differs from attaching a scope with a list of stores.
struct Caller {
  std::shared_ptr<const auth::User> user;
  std::optional<std::vector<int64_t>> stores;
};

// A handler's response after Read has parsed it. The code and message are filled for statuses of
// 400 and above and stay empty otherwise.
struct Answer {
  int status = 0;
  json::value body;
  std::string code;
  std::string message;
};

// Column values for Order(). A default object is a confirmed regular order of 10000 with nothing
// paid; the remaining amount is worked out from total and paid, and a missing customer becomes
// customer_.
struct OrderSpec {
  std::string status = "confirmed";
  std::string type = "regular";
  std::string total = "10000";
  std::string paid = "0";
  std::optional<std::string> notes;
  std::optional<int64_t> customer;
  std::optional<int64_t> store;
  std::optional<int64_t> shift;
};

// Column values for MakeInvoice(), which derives the paid amount as total minus remaining. A test
// that changes the total must therefore set remaining as well: a total of 5000 with the default
// remaining of 10000 would store -5000 as paid.
struct InvoiceSpec {
  std::optional<int64_t> order;
  std::string status = "unpaid";
  std::string total = "10000";
  std::string remaining = "10000";
  std::optional<std::string> snap_ref;
};

// Gives an empty string both for a missing member and for one that is not a string, so a
// comparison with real text fails cleanly in either case. The value itself must be an object,
// since as_object throws otherwise.
std::string Str(const json::value& v, const char* key) {
  const json::value* m = v.as_object().if_contains(key);
  return m && m->is_string() ? std::string(m->get_string()) : "";
}

// Fixture that calls the handlers directly, without an HTTP server in between. A test inserts its
// rows with Order and MakeInvoice, sends a request through Snap, QRIS or Notify, and then checks
// three sides: the parsed Answer, the rows read back with Id and Text, and the requests the fake
// gateway recorded. A test that needs other settings builds its own service with NewService and
// may replace handler_, after which the same helpers talk to the new one.
class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping inside SetUp also keeps the test body from running, so the pointers left null below
    // are not used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_gateway")));
    repo_ = std::make_shared<Repository>(pool_);
    fake_ = std::make_unique<fakemidtrans::Server>(kKey);
    service_ = NewService(Settings(fake_->CoreURL()));
    handler_ = std::make_shared<Handler>(service_);
    // Nothing here inserts this customer, so the fresh database must already contain it.
    customer_ = Id("SELECT id FROM customers WHERE code = 'CUS-000'");
    const int64_t warehouse =
        Id("INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true) "
           "RETURNING id");
    store_ = Id("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S1', 'Toko', " +
                std::to_string(warehouse) + ", true) RETURNING id");
    other_store_ =
        Id("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S2', 'Toko 2', " +
           std::to_string(warehouse) + ", true) RETURNING id");
    admin_ = As("admin");
    buyer_ = As("buyer", "ecommerce");
    // The user_id link is what makes this customer the buyer's own. Orders placed for it are the
    // ones buyer_ may pay, while orders for customer_ belong to someone else in the buyer's eyes.
    own_customer_ = Id("INSERT INTO customers (code, name, user_id) VALUES ('C-B', 'Beli', " +
                       std::to_string(buyer_.user->id) + ") RETURNING id");
  }

  // Both site addresses end in a slash on purpose: the tests expect paths joined to them without a
  // doubled slash. The list of origins also holds a bare "*", and CheckoutReturnURL shows that it
  // does not let a foreign origin through.
  MidtransConfig Settings(const std::string& core_url, std::string key = kKey) {
    return BuildMidtransConfig(std::move(key), fake_->SnapURL(), core_url, "https://shop.test/",
                               "https://api.test/", {"http://localhost:3000", "*"});
  }

  // Builds a complete service over the shared pool and repository, so several services in one test
  // see the same rows. Document numbers are drawn through the database handle the caller passes
  // in, when there is one, and through the pool otherwise. The lambda holds its own shared pointer
  // to the pool, which keeps the pool alive as long as the core.
  std::shared_ptr<Service> NewService(MidtransConfig cfg) {
    auto pool = pool_;
    auto core = std::make_shared<Core>(
        repo_,
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        timeutil::JakartaClock());
    // The confirm hook may run on the threads of the parallel tests, so it appends under mu_. It
    // captures the fixture itself and must not run after the fixture is gone.
    core->WithOnConfirm([this](const Context&, int64_t order_id) {
      std::lock_guard<std::mutex> lock(mu_);
      confirmed_.push_back(order_id);
    });
    auto s = std::make_shared<Service>(core);
    s->WithMidtrans(std::move(cfg));
    return s;
  }

  // Runs a statement and reads the first column of its row as an integer, which suits both counts
  // and INSERT ... RETURNING id.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // SQL NULL comes back as the text "<null>", so it can be told from an empty string. Many tests
  // join columns with ||, where a single NULL turns the whole result into NULL and thus into
  // "<null>".
  std::string Text(const std::string& sql) {
    auto row = pool_->QueryRow(sql);
    return row.IsNull(0) ? "<null>" : std::string(row.Text(0));
  }

  // Stores a user and returns a matching in-memory one. The counter keeps names unique when a role
  // is used twice: SetUp makes admin1 and buyer2, and a later cashier becomes cashier3. The
  // application access is set on the returned object alone and is not among the values given to
  // CreateUser.
  Caller As(const std::string& role, const std::string& access = "erp") {
    const std::string email = role + std::to_string(++users_) + "@gateway.test";
    auth::CreateUserParams p{email, email, "$2b$10$notarealhash", role, std::nullopt, true};
    auto u = std::make_shared<auth::User>();
    u->id = auth::CreateUser(*pool_, p).id;
    u->role = role;
    u->application_access = access;
    u->is_active = true;
    return {u, std::nullopt};
  }

  // Inserts the order directly, so a test can start from states that would otherwise take several
  // steps. The remaining amount is computed as a decimal, for example 10000.50 - 0 = 10000.50 or
  // 5000 - 5000 = 0, and the counter gives numbers SO-1, SO-2 and so on.
  int64_t Order(const OrderSpec& o) {
    const std::string remaining = (Decimal::Parse(o.total) - Decimal::Parse(o.paid)).String();
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
            "subtotal, total_amount, paid_amount, remaining_amount, notes, store_id, shift_id) "
            "VALUES ('SO-' || $1::text, $2, CURRENT_DATE, $3, $4, $5::numeric, $5::numeric, "
            "$6::numeric, $7::numeric, $8, $9, $10) RETURNING id",
            std::to_string(++orders_), o.customer.value_or(customer_), o.status, o.type, o.total,
            o.paid, remaining, o.notes, o.store, o.shift)
        .Int64(0);
  }

  // The paid amount is computed in SQL: a total of 5000 with 0 remaining stores 5000 as paid. The
  // status is written as given and is not derived from the amounts, which lets a test create an
  // unpaid invoice with nothing left. The customer is customer_ even when the order belongs to
  // another one.
  int64_t MakeInvoice(const InvoiceSpec& i) {
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount, snap_order_ref) "
            "VALUES ('INV-T-' || $1::text, $2, $3, CURRENT_DATE, CURRENT_DATE, $4, $5::numeric, "
            "$5::numeric - $6::numeric, $6::numeric, $7) RETURNING id",
            std::to_string(++invoices_), i.order, customer_, i.status, i.total, i.remaining,
            i.snap_ref)
        .Int64(0);
  }

  // The payment reference stored on the invoice, or "<null>" while none has been issued.
  std::string Ref(int64_t invoice) {
    return Text("SELECT snap_order_ref FROM invoices WHERE id = " + std::to_string(invoice));
  }
  // Returns 0 when the order has no invoice, and the newest one when there are several, because
  // the highest id wins.
  int64_t InvoiceOf(int64_t order) {
    return Id("SELECT coalesce(max(id), 0) FROM invoices WHERE sales_order_id = " +
              std::to_string(order));
  }
  int64_t Payments() { return Id("SELECT count(*) FROM payments"); }
  int64_t Invoices() { return Id("SELECT count(*) FROM invoices"); }

  // Builds the request as a handler would receive it after routing and login: the path id is
  // already extracted and the user already sits in the context. Notify passes an empty Caller, so
  // notifications arrive without a user, and their signature has to stand in for a login.
  Request NewRequest(const Caller& who, const std::string& id, std::string body) {
    Request req;
    req.method = "POST";
    req.request_id = "rid-gw";
    req.path_params = {{"id", id}};
    req.body = std::move(body);
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    if (who.user) auth::ToContext(req, who.user, 1);
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    return req;
  }

  // A handler that leaves the status at 0 has answered 200. Parsing throws when the body is not
  // JSON, and the lookups throw when an error answer lacks its code or message, so a malformed
  // answer fails the test rather than passing unnoticed.
  static Answer Read(const Response& res) {
    Answer a;
    a.status = res.status == 0 ? 200 : res.status;
    a.body = json::parse(res.body);
    if (a.status >= 400) {
      a.code = std::string(a.body.at("error").at("code").as_string());
      a.message = std::string(a.body.at("error").at("message").as_string());
    }
    return a;
  }

  // Posts to the hosted checkout handler. The headers are for the return URL tests, which send
  // Origin or Referer; the order id travels as a path parameter and not in the body.
  Answer Snap(const Caller& who, int64_t order, std::string body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req = NewRequest(who, std::to_string(order), std::move(body));
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    Response res;
    handler_->SnapToken(req, res);
    return Read(res);
  }

  Answer QRIS(const Caller& who, int64_t order) {
    Request req = NewRequest(who, std::to_string(order), "");
    Response res;
    handler_->OrderQRIS(req, res);
    return Read(res);
  }

  // Delivers raw text as it stands, for bodies whose signature is wrong or that lack fields.
  Answer Notify(const std::string& body) {
    Request req = NewRequest({}, "", body);
    Response res;
    handler_->MidtransNotification(req, res);
    return Read(res);
  }
  // Signs the notification with the shared key first, so a refusal seen through this overload has
  // some cause other than the signature.
  Answer Notify(const fakemidtrans::Notification& n) {
    return Notify(fakemidtrans::NotificationBody(n, kKey));
  }

  // Returns a copy made under the lock, so the caller can inspect it while the hook may still
  // append.
  std::vector<int64_t> Confirmed() {
    std::lock_guard<std::mutex> lock(mu_);
    return confirmed_;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  std::unique_ptr<fakemidtrans::Server> fake_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<Handler> handler_;
  // Guards confirmed_, which the confirm hook writes and Confirmed() reads.
  std::mutex mu_;
  std::vector<int64_t> confirmed_;
  Caller admin_, buyer_;
  int64_t customer_ = 0, own_customer_ = 0, store_ = 0, other_store_ = 0;
  // Plain integers without a lock. The parallel tests insert their orders and invoices before
  // starting threads, and the threads use only QRIS or Notify, which leave these counters alone.
  int users_ = 0, orders_ = 0, invoices_ = 0;
};

// ---- hosted checkout ----

// The first checkout raises the invoice and offers the canonical id; later
// ones re-issue an id on the same invoice. Every call carries Basic with the
// server key, the JSON headers and only the transaction and the callbacks.
TEST_F(Gateway, CheckoutRaisesTheInvoiceThenReissuesIds) {
  // Half a rupiah is chosen to show the rounding: the invoice keeps 10000.50, while the gateway is
  // asked for the whole number 10001.
  const int64_t order = Order({.total = "10000.50"});
  Answer first = Snap(admin_, order);
  ASSERT_EQ(first.status, 200) << json::serialize(first.body);
  EXPECT_FALSE(Str(first.body.at("data"), "snap_token").empty());
  EXPECT_FALSE(Str(first.body.at("data"), "redirect_url").empty());

  const int64_t invoice = InvoiceOf(order);
  ASSERT_GT(invoice, 0);
  // Reads the row as one string so a single comparison covers status, amounts and dates. The
  // invoice date is compared with the calendar day in Jakarta, which is seven hours ahead of UTC:
  // from 17:00 UTC onwards it is already the next day there, and a plain CURRENT_DATE could
  // disagree.
  EXPECT_EQ(Text("SELECT status || ' ' || total_amount || ' ' || paid_amount || ' ' || "
                 "remaining_amount || ' ' || (invoice_date = (now() AT TIME ZONE "
                 "'Asia/Jakarta')::date AND due_date = invoice_date)::text FROM invoices WHERE "
                 "id = " +
                 std::to_string(invoice)),
            "unpaid 10000.50 0.00 10000.50 true");
  const std::string number =
      Text("SELECT invoice_number FROM invoices WHERE id = " + std::to_string(invoice));
  EXPECT_EQ(number.rfind("INV-", 0), 0u) << number;
  // The canonical id is the prefix, the invoice number and the order id: invoice INV-X for order 7
  // gives LB-INV-X-7.
  const std::string canonical = "LB-" + number + "-" + std::to_string(order);
  EXPECT_EQ(Ref(invoice), canonical);

  auto calls = fake_->RequestsTo("/snap/v1/transactions");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].authorized);
  EXPECT_EQ(calls[0].headers["accept"], "application/json");
  EXPECT_EQ(calls[0].headers["content-type"], "application/json");
  const std::string back = "https://shop.test/checkout/confirmation?order=" + std::to_string(order);
  // Both sides are compared as parsed JSON, so the order of members does not matter but an
  // additional or missing member fails. The three callbacks share one address.
  const json::value want =
      json::parse(R"({"transaction_details":{"order_id":")" + canonical +
                  R"(","gross_amount":10001},"callbacks":{"finish":")" + back + R"(","error":")" +
                  back + R"(","unfinish":")" + back + R"("}})");
  EXPECT_EQ(json::parse(calls[0].body), want) << calls[0].body;

  // Re-issues carry the second in which they were made; two in one second
  // give the same id.
  std::string again, third;
  int64_t before = 0, after = 0;
  // Two checkouts are bracketed by clock readings. When both readings show the same second, the
  // two ids must be equal and the loop ends; when the clock ticked in between, the pair is tried
  // again, up to five times. If no attempt fits in one second, the equality check below is skipped
  // and the range check still applies.
  for (int attempt = 0; attempt < 5; ++attempt) {
    before = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    ASSERT_EQ(Snap(admin_, order).status, 200);
    again = Ref(invoice);
    ASSERT_EQ(Snap(admin_, order).status, 200);
    third = Ref(invoice);
    after = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
    if (before == after) break;
  }
  ASSERT_EQ(again.rfind(canonical + "-", 0), 0u) << again;
  // Skips the canonical id and one dash: with canonical LB-INV-X-7, the id LB-INV-X-7-1700000000
  // leaves 1700000000. That second must lie between the two clock readings of the last attempt.
  const int64_t stamp = std::stoll(again.substr(canonical.size() + 1));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  if (before == after) {
    EXPECT_EQ(again, third);
  }
  // The repeated checkouts all reused the first invoice.
  EXPECT_EQ(Invoices(), 1);
}

// Refusals answer before anything is written or sent; an order the caller
// may not see answers like a missing one before any fact about it.
TEST_F(Gateway, CheckoutRefusals) {
  // The same administrator, now limited to the second store. Orders placed in store_ are outside
  // this scope, so the role alone does not open them.
  const Caller scoped = {admin_.user, std::vector<int64_t>{other_store_}};
  struct Case {
    const char* name;
    OrderSpec order;
    Caller who;
    int status;
    std::string message;  // "{status}" stands for the order's status
    // Adds a paid invoice to the order before the request, for the case where invoices exist but
    // none is open.
    bool closed_invoice = false;
  };
  // Several rows come in pairs that pin the order of the checks. A till order gives the
  // administrator 400, but the same order gives a buyer who does not own it 404; a cancelled order
  // gives 400 to someone who may see it and 404 to staff of another store. If the status were
  // tested before visibility, the answer would reveal that the order exists and what state it is
  // in.
  const std::vector<Case> cases = {
      {"total zero",
       {.total = "0"},
       admin_,
       409,
       "invoice already fully paid: invalid order status"},
      {"pos order", {.type = "pos"}, admin_, 400, "order type does not support online payment"},
      {"cash order for a buyer",
       {.notes = "[Metode: cod]", .customer = own_customer_},
       buyer_,
       400,
       ErrGatewayNotAllowed.text},
      {"delivered", {.status = "delivered"}, admin_, 400, ErrGatewayNotAllowed.text},
      {"cancelled", {.status = "cancelled"}, admin_, 400, ErrGatewayNotAllowed.text},
      {"paid in full", {.total = "5000", .paid = "5000"}, admin_, 400, ErrGatewayNotAllowed.text},
      {"only closed invoices",
       {.status = "invoiced", .paid = "100"},
       admin_,
       409,
       "order is invoiced, no open invoice (already paid or settled): invalid order status",
       true},
      {"another customer's order for a buyer", {}, buyer_, 404, "Not found"},
      {"another customer's pos order for a buyer", {.type = "pos"}, buyer_, 404, "Not found"},
      {"staff outside the order's store", {.store = store_}, scoped, 404, "Not found"},
      {"staff outside the store, cancelled order",
       {.status = "cancelled", .store = store_},
       scoped,
       404,
       "Not found"},
  };
  for (const Case& c : cases) {
    const int64_t order = Order(c.order);
    if (c.closed_invoice) MakeInvoice({.order = order, .status = "paid", .remaining = "0"});
    // Counted after the case's own paid invoice was inserted, so a difference later can come only
    // from the handlers.
    const int64_t invoices = Invoices();
    fake_->ClearRequests();
    // Both payment routes are tried on the same order and must refuse alike. The second attempt
    // also shows that the first refusal did not change the order.
    for (const char* route : {"snap", "qris"}) {
      Answer a = std::string(route) == "snap" ? Snap(c.who, order) : QRIS(c.who, order);
      EXPECT_EQ(a.status, c.status) << c.name << " " << route;
      EXPECT_EQ(a.message, c.message) << c.name << " " << route;
    }
    EXPECT_EQ(Invoices(), invoices) << c.name;
    EXPECT_TRUE(fake_->Requests().empty()) << c.name;
  }
}

// The permitted neighbours of the refusals above: each order resembles a refused one but differs
// in the caller, the owner or the store. Without these, a rule that refused too much would go
// unnoticed.
TEST_F(Gateway, CheckoutRulesThatLetThrough) {
  // Payment staff may open a checkout for a cash order.
  const int64_t cash = Order({.notes = "[Metode: cash]"});
  EXPECT_EQ(Snap(admin_, cash).status, 200);
  // A buyer pays its own order.
  const int64_t own = Order({.customer = own_customer_});
  EXPECT_EQ(Snap(buyer_, own).status, 200);
  // Staff of the order's store pass the scope test.
  const int64_t in_store = Order({.store = store_});
  EXPECT_EQ(Snap({admin_.user, std::vector<int64_t>{store_}}, in_store).status, 200);
  // An open invoice with nothing left is asked for its total.
  const int64_t order = Order({.total = "5000"});
  MakeInvoice({.order = order, .total = "5000", .remaining = "0"});
  // Drops the requests of the three checkouts above, so the one recorded next belongs to the order
  // with the fully covered invoice.
  fake_->ClearRequests();
  ASSERT_EQ(Snap(admin_, order).status, 200);
  auto calls = fake_->RequestsTo("/snap/v1/transactions");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(json::parse(calls[0].body).at("transaction_details").at("gross_amount").as_int64(),
            5000);
}

// The gateway's side of a payment joins the trace of the request that asked
// for it (with its tracestate) under a span of its own whose parent is the
// server's span, logged with both; a call outside a request carries none.
TEST_F(Gateway, CallsCarryTheRequestsTraceContext) {
  trace::Context in;
  // Gives the incoming request a known trace id and span id, so the values sent on and logged can
  // be compared with them.
  ASSERT_TRUE(trace::Parse("00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01", &in));
  trace::Request req(in);
  req.SetState("rojo=00f067aa0ba902b7");
  fake_->ClearRequests();
  const GatewayRequest call{.method = "POST", .url = fake_->SnapURL(), .server_key = kKey,
                            .body = "{}"};
  auto sink = std::make_shared<logger::MemorySink>();
  const auto before = logger::Default();
  // The peer call is logged through the default logger, so that one is swapped for a logger
  // writing to memory. It is put back before the second call, which keeps that call's lines out of
  // the sink and lets the test expect exactly one.
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  {
    // Makes the request current for this block only. The second round trip runs after the scope
    // has ended and therefore has no trace to join.
    trace::Scope scope(&req);
    GatewayRoundTrip(call);
  }
  logger::SetDefault(before);
  GatewayRoundTrip(call);
  const auto calls = fake_->RequestsTo("/snap/v1/transactions");
  ASSERT_EQ(calls.size(), 2u);
  trace::Context sent;
  ASSERT_TRUE(trace::Parse(calls[0].headers.at("traceparent"), &sent));
  EXPECT_EQ(sent.TraceID(), in.TraceID());
  // The trace id is carried over but the span id must be new; reusing the request's own span would
  // make the gateway's work look like a direct child of the caller rather than of this call.
  EXPECT_NE(sent.SpanID(), req.context().SpanID());
  EXPECT_EQ(calls[0].headers.at("tracestate"), "rojo=00f067aa0ba902b7");
  // The call's span is logged under the request's, tied to its access line.
  std::vector<boost::json::object> logged_calls;
  // The sink may hold other lines as well, so they are filtered by message. The logged span must
  // match the one that was sent, with the request's span as its parent.
  for (const std::string& line : sink->Lines()) {
    boost::json::object o = boost::json::parse(line).as_object();
    if (o.at("msg") == "peer_call") logged_calls.push_back(std::move(o));
  }
  ASSERT_EQ(logged_calls.size(), 1u);
  const boost::json::object& logged = logged_calls[0];
  EXPECT_EQ(logged.at("span_id").as_string(), sent.SpanID());
  EXPECT_EQ(logged.at("parent_span_id").as_string(), req.context().SpanID());
  EXPECT_EQ(logged.at("trace_id").as_string(), in.TraceID());
  EXPECT_EQ(logged.at("method").as_string(), "POST");
  EXPECT_EQ(logged.at("status").as_int64(), 201);
  EXPECT_EQ(calls[1].headers.count("traceparent"), 0u);
  EXPECT_EQ(calls[1].headers.count("tracestate"), 0u);
}

// The return URL: an allowed origin (a query kept), a foreign origin, the
// Origin and Referer headers, and nothing at all.
TEST_F(Gateway, CheckoutReturnURL) {
  // A single order serves all cases. After the first checkout, the later ones re-issue an id on
  // the same invoice, which does not affect the return address.
  const int64_t order = Order({});
  const std::string id = std::to_string(order);
  const std::string fallback = "https://shop.test/checkout/confirmation?order=" + id;
  struct Case {
    const char* name;
    std::string body;
    // From Origin or Referer just the scheme, host and port are used. A Referer pointing at
    // /cart?step=2 yields the confirmation path on that host, without the cart path or its query.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  // The first row shows that blanks around the address are trimmed, that the host matches an
  // allowed origin regardless of case while keeping its spelling, and that the order joins an
  // existing query with &. The second has no query, so the order follows a question mark. An
  // address that is not allowed falls back to the configured one and does not fail the checkout.
  // The "not http" row needs a custom raw string delimiter because its text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  const std::vector<Case> cases = {
      {"allowed finish_url with a query",
       R"({"finish_url":" http://LOCALHOST:3000/pay?x=1 "})",
       {},
       "http://LOCALHOST:3000/pay?x=1&order=" + id},
      {"callback_url when finish_url is blank",
       R"({"finish_url":"  ","callback_url":"https://shop.test/done"})",
       {},
       "https://shop.test/done?order=" + id},
      {"foreign origin", R"({"finish_url":"https://evil.test/x"})", {}, fallback},
      {"not http", R"x({"finish_url":"javascript:alert(1)"})x", {}, fallback},
      {"Origin header",
       "",
       {{"Origin", "http://localhost:3000/"}},
       "http://localhost:3000/checkout/confirmation?order=" + id},
      {"Referer header",
       "",
       {{"Referer", "http://localhost:3000/cart?step=2"}},
       "http://localhost:3000/checkout/confirmation?order=" + id},
      {"nothing", "", {}, fallback},
      {"blank body", "  \n", {}, fallback},
  };
  for (const Case& c : cases) {
    fake_->ClearRequests();
    Answer a = Snap(admin_, order, c.body, c.headers);
    ASSERT_EQ(a.status, 200) << c.name << ": " << json::serialize(a.body);
    auto calls = fake_->RequestsTo("/snap/v1/transactions");
    ASSERT_EQ(calls.size(), 1u) << c.name;
    const json::value body = json::parse(calls[0].body);
    EXPECT_EQ(Str(body.at("callbacks"), "finish"), c.want) << c.name;
    EXPECT_EQ(Str(body.at("callbacks"), "unfinish"), c.want) << c.name;
  }
  // A blank body counts as no body, as the last row above shows, but text that is present and
  // cannot be parsed is refused.
  Answer bad = Snap(admin_, order, "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.message, "Request body is not valid JSON.");
}

// Clears the address after the settings were built and swaps in a handler that uses them. The
// callbacks member must still be present, as an empty object.
TEST_F(Gateway, CheckoutWithoutFinishURLSendsEmptyCallbacks) {
  MidtransConfig cfg = Settings(fake_->CoreURL());
  cfg.FinishURL.clear();
  handler_ = std::make_shared<Handler>(NewService(cfg));
  ASSERT_EQ(Snap(admin_, Order({})).status, 200);
  auto calls = fake_->RequestsTo("/snap/v1/transactions");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(json::parse(calls[0].body).at("callbacks"), json::object{});
}

// A scripted gateway answer in a table of cases. Plain text, not strings:
// GCC 12 at -O3 takes strings nested two aggregates deep in an initializer
// list for maybe-uninitialized.
struct Reply {
  int status;
  const char* body;
  fakemidtrans::Answer ToAnswer() const { return {status, body}; }
};

// What the gateway answers: a refusal, a missing member, a body that is not
// JSON, and an answer after the deadline; the new id stays stored.
TEST_F(Gateway, CheckoutGatewayFailures) {
  struct Case {
    const char* name;
    Reply answer;
    std::string message;
  };
  // The rows separate three messages. A non-success status fails the request whatever its body
  // says, a parsable answer lacking a member is incomplete, and text that is not JSON or has a
  // member of the wrong type is invalid.
  const std::vector<Case> cases = {
      {"401", {401, R"({"error_messages":["Access denied"]})"}, "payment gateway request failed"},
      {"500", {500, "{}"}, "payment gateway request failed"},
      {"missing redirect_url",
       {201, R"({"token":"t"})"},
       "payment gateway returned an incomplete response"},
      {"not JSON", {201, "<html>"}, "payment gateway returned an invalid response"},
      {"token of the wrong type",
       {201, R"({"token":1,"redirect_url":"u"})"},
       "payment gateway returned an invalid response"},
  };
  for (const Case& c : cases) {
    // A fresh order for each case, so the stored reference checked at the end was written by this
    // very checkout although the gateway call failed.
    const int64_t order = Order({});
    // The script refers to the current case by reference. It is replaced in the next round and
    // removed after the loop, so it does not outlive the table.
    fake_->ScriptSnap([&c](const json::object&) { return std::optional(c.answer.ToAnswer()); });
    fake_->ClearRequests();
    Answer a = Snap(admin_, order);
    EXPECT_EQ(fake_->Requests().size(), 1u) << c.name << ": no retry";
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.code, "VALIDATION_ERROR") << c.name;
    EXPECT_EQ(a.message, c.message) << c.name;
    EXPECT_NE(Ref(InvoiceOf(order)), "<null>") << c.name;
  }
  fake_->ScriptSnap(nullptr);
  // The delay of 2 s is well beyond the deadline of 300 ms, so the timeout is certain to strike
  // first. It has a message of its own but answers 400 like the other gateway failures.
  service_->WithGatewayTimeout(300ms);
  fake_->SetDelay(2s);
  const int64_t order = Order({});
  Answer slow = Snap(admin_, order);
  EXPECT_EQ(slow.status, 400);
  EXPECT_EQ(slow.message, "payment gateway request timed out");
  EXPECT_NE(Ref(InvoiceOf(order)), "<null>");
  fake_->SetDelay(0ms);
}

TEST_F(Gateway, EveryOperationNeedsTheServerKey) {
  auto off = NewService(Settings(fake_->CoreURL(), ""));
  // Swapping the handler sends the helpers to the service without a key, while off stays at hand
  // for the two operations that are called directly.
  handler_ = std::make_shared<Handler>(off);
  const int64_t order = Order({});
  for (Answer a : {Snap(admin_, order), QRIS(admin_, order),
                   Notify(fakemidtrans::Notification{.order_id = "LB-X"})}) {
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.code, "INTERNAL_ERROR");
    EXPECT_EQ(a.message, "Payment gateway is unavailable");
  }
  // Returns false both when the call returns normally and when it throws another error, so the
  // expectations below hold only for the specific "disabled" error.
  auto thrown = [&](auto&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return errors::Is(e, ErrGatewayDisabled);
    }
    return false;
  };
  EXPECT_TRUE(thrown([&] { off->RequestQrisCharge("GLN-1", Decimal::FromInt(1)); }));
  EXPECT_TRUE(thrown([&] { off->FetchMidtransStatus("GLN-1"); }));
  // The refusal came before the checkout could raise an invoice or contact the gateway.
  EXPECT_EQ(Invoices(), 0);
  EXPECT_TRUE(fake_->Requests().empty());
}

// ---- notifications ----

TEST_F(Gateway, NotificationSignature) {
  const int64_t order = Order({});
  MakeInvoice({.order = order, .snap_ref = "LB-SIG-1"});
  fakemidtrans::Notification n{.order_id = "LB-SIG-1"};
  // A correctly signed body that the variants below start from, so each of them differs in a known
  // way.
  json::object body = json::parse(fakemidtrans::NotificationBody(n, kKey)).as_object();

  json::object wrong = body;
  // The signature covers the order id, the status code, the gross amount and the key. This variant
  // is signed with a different key; the next keeps the valid signature but changes the amount to
  // 1.00 after signing.
  wrong["signature_key"] = fakemidtrans::Sign(n.order_id, n.status_code, n.gross_amount, "other");
  json::object tampered = body;
  tampered["gross_amount"] = "1.00";
  // Carries a bad signature and a reference that matches no invoice. It must answer 401 and not
  // 404, which shows that the signature is checked before the lookup and that unsigned callers
  // cannot probe for references.
  json::object unknown_ref = wrong;
  unknown_ref["order_id"] = "LB-NOWHERE";
  for (const json::object& b : {wrong, tampered, unknown_ref}) {
    Answer a = Notify(json::serialize(b));
    EXPECT_EQ(a.status, 401) << json::serialize(b);
    EXPECT_EQ(a.code, "AUTHENTICATION_REQUIRED");
    EXPECT_EQ(a.message, "Invalid notification signature");
  }
  EXPECT_EQ(Payments(), 0);

  // The same signature in upper case with blanks around it is accepted, so the comparison ignores
  // case and surrounding white space.
  json::object shouting = body;
  std::string sig(body.at("signature_key").as_string());
  for (char& c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  shouting["signature_key"] = " \t" + sig + "  ";
  Answer ok = Notify(json::serialize(shouting));
  ASSERT_EQ(ok.status, 200) << json::serialize(ok.body);
  EXPECT_EQ(Str(ok.body.at("data"), "outcome"), "settled");

  // This body has no signature at all, yet the answer is 400 and not 401: the types of the fields
  // are checked before the signature.
  Answer number = Notify(R"({"order_id":"LB-SIG-1","gross_amount":10000})");
  EXPECT_EQ(number.status, 400);
  EXPECT_EQ(number.message, "Field \"gross_amount\" has the wrong type.");
  EXPECT_EQ(Notify("").status, 400);
}

// A settlement books one payment, settles the order and runs the confirm
// hook; the same notification again books nothing.
TEST_F(Gateway, NotificationSettlesOnce) {
  struct Case {
    const char* payment_type;
    const char* method;
  };
  // Two payment types and the method each is booked under: bank_transfer becomes transfer, and
  // QRIS is recognised in capitals and stored as qris.
  for (const Case c : {Case{"bank_transfer", "transfer"}, Case{"QRIS", "qris"}}) {
    const int64_t order = Order({});
    const std::string ref = std::string("LB-SET-") + c.method;
    const int64_t invoice = MakeInvoice({.order = order, .snap_ref = ref});
    // Built once and delivered twice, so the second delivery is a true repeat with the same
    // transaction id.
    const fakemidtrans::Notification n{.order_id = ref,
                                       .transaction_id = std::string("txn-") + c.method,
                                       .payment_type = c.payment_type};
    Answer a = Notify(n);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    EXPECT_EQ(Str(a.body.at("data"), "outcome"), "settled");
    EXPECT_EQ(Text("SELECT amount || ' ' || payment_method || ' ' || notes || ' ' || gateway || "
                   "' ' || gateway_txn_id || ' ' || gateway_status FROM payments WHERE "
                   "payable_id = " +
                   std::to_string(invoice)),
              std::string("10000.00 ") + c.method + " Midtrans txn-" + c.method + " midtrans txn-" +
                  c.method + " settlement");
    EXPECT_EQ(Text("SELECT status || ' ' || paid_amount || ' ' || remaining_amount FROM "
                   "sales_orders WHERE id = " +
                   std::to_string(order)),
              "invoiced 10000.00 0.00");
    // The hook's latest entry must be this order. The list grows across the two rounds, which is
    // why the last element is checked and not the whole list.
    EXPECT_EQ(Confirmed().back(), order);

    // Remembers how often the hook ran, so the repeated delivery can be shown to leave that number
    // alone as well as the count of payments.
    const size_t hooks = Confirmed().size();
    Answer again = Notify(n);
    EXPECT_EQ(Str(again.body.at("data"), "outcome"), "already-settled");
    EXPECT_EQ(Id("SELECT count(*) FROM payments WHERE payable_id = " + std::to_string(invoice)), 1);
    EXPECT_EQ(Confirmed().size(), hooks);
  }
}

// Outcomes that write nothing, and the answers of the error cases.
TEST_F(Gateway, NotificationOutcomes) {
  const int64_t cancelled = Order({.status = "cancelled"});
  // A cancelled invoice with nothing remaining, which the cases below report as written-off.
  MakeInvoice({.order = cancelled, .status = "cancelled", .remaining = "0", .snap_ref = "LB-OFF"});
  const int64_t open = Order({});
  // The stored reference ends in a re-issue stamp, while the notifications below use LB-OPEN-7
  // without it. They must still find this invoice, as happens when a customer pays under the first
  // id after a newer one was issued.
  MakeInvoice({.order = open, .snap_ref = "LB-OPEN-7-1700000000"});
  const int64_t overdue = Order({.status = "invoiced"});
  MakeInvoice({.order = overdue, .status = "overdue", .snap_ref = "LB-LATE"});

  struct Case {
    const char* name;
    fakemidtrans::Notification n;
    int status;
    std::string outcome_or_message;
  };
  // A pending payment and a challenged capture are ignored even for an unknown reference, so the
  // payment state is judged before the lookup; a settlement for such a reference goes on to the
  // lookup and gets 404. The amount is checked for expiries too: 9999 against an invoice of 10000
  // is a mismatch whether the payment settled or expired. A plain expiry is recorded as failed and
  // leaves the invoice open, which the settlement at the end of the test relies on.
  const std::vector<Case> cases = {
      {"pending, unknown reference",
       {.order_id = "LB-NONE", .transaction_status = "pending"},
       200,
       "ignored"},
      {"capture under challenge",
       {.order_id = "LB-NONE", .transaction_status = "capture", .fraud_status = "challenge"},
       200,
       "ignored"},
      {"settlement, unknown reference", {.order_id = "LB-NONE"}, 404, "Unknown order reference"},
      {"written-off settlement", {.order_id = "LB-OFF"}, 200, "written-off"},
      {"written-off expiry",
       {.order_id = "LB-OFF", .transaction_status = "expire"},
       200,
       "written-off"},
      {"gross not a number",
       {.order_id = "LB-OPEN-7", .gross_amount = "abc"},
       409,
       "Amount mismatch"},
      {"gross short", {.order_id = "LB-OPEN-7", .gross_amount = "9999"}, 409, "Amount mismatch"},
      {"expiry with a short gross",
       {.order_id = "LB-OPEN-7", .transaction_status = "expire", .gross_amount = "9999"},
       409,
       "Amount mismatch"},
      {"expiry", {.order_id = "LB-OPEN-7", .transaction_status = "expire"}, 200, "failed-recorded"},
      {"overdue invoice", {.order_id = "LB-LATE"}, 200, "already-settled"},
  };
  // Warnings go to the default logger, so it is replaced for the duration of the loop and restored
  // before the lines are read.
  auto sink = std::make_shared<logger::MemorySink>();
  auto previous = logger::Default();
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  for (const Case& c : cases) {
    Answer a = Notify(c.n);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << json::serialize(a.body);
    if (c.status == 200) {
      EXPECT_EQ(Str(a.body.at("data"), "outcome"), c.outcome_or_message) << c.name;
    } else {
      EXPECT_EQ(a.message, c.outcome_or_message) << c.name;
    }
  }
  logger::SetDefault(previous);
  EXPECT_EQ(Payments(), 0);
  EXPECT_TRUE(Confirmed().empty());
  // Both notifications for the written-off invoice must warn, the settlement as well as the
  // expiry, which makes two. The fields let staff trace the warning back to the reference and the
  // cancelled order.
  int warnings = 0;
  for (const std::string& line : sink->Lines()) {
    if (line.find("\"msg\":\"midtrans_capture_on_written_off_invoice\"") == std::string::npos) continue;
    ++warnings;
    const json::value v = json::parse(line);
    EXPECT_EQ(Str(v, "level"), "WARN") << line;
    EXPECT_EQ(Str(v, "snap_order_ref"), "LB-OFF") << line;
    EXPECT_EQ(v.at("sales_order_id").as_int64(), cancelled) << line;
  }
  EXPECT_EQ(warnings, 2);

  // The reference without its suffix found the open invoice; it settles.
  Answer settled = Notify(fakemidtrans::Notification{.order_id = "LB-OPEN-7"});
  EXPECT_EQ(Str(settled.body.at("data"), "outcome"), "settled");
}

TEST_F(Gateway, NotificationForAnInvoiceWithoutOrder) {
  // Leaves the order out, so the row's sales_order_id is NULL. The payment is booked and the
  // invoice becomes paid, but the confirm hook stays silent, as there is no order id to hand to
  // it.
  const int64_t invoice = MakeInvoice({.snap_ref = "LB-LOOSE"});
  Answer a = Notify(fakemidtrans::Notification{.order_id = "LB-LOOSE"});
  EXPECT_EQ(Str(a.body.at("data"), "outcome"), "settled");
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE id = " + std::to_string(invoice)), "paid");
  EXPECT_EQ(Payments(), 1);
  EXPECT_TRUE(Confirmed().empty());
}

// A till QRIS sale whose shift closed before the notification: refused,
// nothing booked, every delivery alike.
TEST_F(Gateway, NotificationForAClosedShiftSale) {
  const int64_t cashier = As("cashier").user->id;
  const int64_t shift =
      Id("INSERT INTO cashier_shifts (shift_number, cashier_id) VALUES "
         "('SHF-GW', " +
         std::to_string(cashier) + ") RETURNING id");
  const int64_t order = Order({.type = "pos", .shift = shift});
  MakeInvoice({.order = order, .snap_ref = "LB-POS"});
  // The shift is closed after the sale and its invoice exist, which is the sequence of a customer
  // paying just as the till shuts.
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
              shift);
  // The second delivery shows that the first left nothing half done: had the payment or the
  // invoice status been kept, the repeat would answer already-settled instead of the same error.
  for (int delivery = 0; delivery < 2; ++delivery) {
    Answer a = Notify(fakemidtrans::Notification{.order_id = "LB-POS", .payment_type = "qris"});
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.message, "Something went wrong");
  }
  EXPECT_EQ(Payments(), 0);
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE snap_order_ref = 'LB-POS'"), "unpaid");
}

TEST_F(Gateway, ParallelDeliveriesBookOnePayment) {
  const int64_t order = Order({});
  MakeInvoice({.order = order, .snap_ref = "LB-RACE"});
  // Signed once before the threads start, so ten identical deliveries compete for the same
  // invoice.
  const std::string body =
      fakemidtrans::NotificationBody(fakemidtrans::Notification{.order_id = "LB-RACE"}, kKey);
  std::vector<std::thread> threads;
  // Protects the outcomes list. The expectations are evaluated after the joins, when no other
  // thread touches it.
  std::mutex mu;
  std::vector<std::string> outcomes;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      Answer a = Notify(body);
      std::lock_guard<std::mutex> lock(mu);
      // A refused delivery is recorded by its status number, so it would show up as a missing
      // outcome in the counts below, which have to add up to 1 + 9 = 10.
      outcomes.push_back(a.status == 200 ? Str(a.body.at("data"), "outcome")
                                         : std::to_string(a.status));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "settled"), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "already-settled"), 9);
  EXPECT_EQ(Payments(), 1);
  // The order's paid amount is checked separately from the payment count, since an amount added
  // twice would read 20000.00 even with one payment row.
  EXPECT_EQ(Text("SELECT paid_amount FROM sales_orders WHERE id = " + std::to_string(order)),
            "10000.00");
}

// ---- QRIS ----

// The first request charges the canonical id and stores the charge; a
// second while pending answers the same charge and writes nothing.
TEST_F(Gateway, QRISFirstChargeThenTheSamePendingCharge) {
  const int64_t order = Order({.total = "10000.50"});
  Answer first = QRIS(admin_, order);
  ASSERT_EQ(first.status, 200) << json::serialize(first.body);
  const json::value& d = first.body.at("data");
  EXPECT_EQ(Str(d, "order_status"), "confirmed");
  EXPECT_EQ(Str(d, "payment_status"), "pending");
  // The same rounding as in the hosted checkout: 10000.50 is charged as 10001. The answer gives it
  // as a string, while the charge sent to the gateway carries a number.
  EXPECT_EQ(Str(d, "amount"), "10001");
  EXPECT_EQ(Str(d, "expires_at"), "2025-01-02T08:04:05Z");
  const std::string txn = Str(d, "transaction_id");
  EXPECT_FALSE(txn.empty());
  EXPECT_EQ(Str(d, "qr_url"), fake_->BaseURL() + "/v2/qris/" + txn + "/qr-code");
  EXPECT_FALSE(Str(d, "qr_string").empty());

  const int64_t invoice = InvoiceOf(order);
  const std::string number =
      Text("SELECT invoice_number FROM invoices WHERE id = " + std::to_string(invoice));
  const std::string canonical = "LB-" + number + "-" + std::to_string(order);
  // The reference, the transaction id and the expiry must be stored together, because the second
  // request below has to find the pending charge again. The expiry is formatted in UTC so the
  // session's time zone cannot shift it.
  EXPECT_EQ(Text("SELECT snap_order_ref || ' ' || gateway_transaction_id || ' ' || "
                 "to_char(gateway_expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM "
                 "invoices WHERE id = " +
                 std::to_string(invoice)),
            canonical + " " + txn + " 2025-01-02 08:04:05");
  auto charges = fake_->RequestsTo("/v2/charge");
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_TRUE(charges[0].authorized);
  // Names the address the gateway should notify for this charge. It is built from the API address
  // in the settings, whose trailing slash must not be doubled.
  EXPECT_EQ(charges[0].headers["x-override-notification"],
            "https://api.test/api/v1/midtrans/notifications");
  EXPECT_EQ(json::parse(charges[0].body),
            json::parse(R"({"payment_type":"qris","transaction_details":{"order_id":")" +
                        canonical + R"(","gross_amount":10001}})"));

  // The row's update time is read before and after the second request. Equal text shows that
  // answering with the pending charge left it alone, while the unchanged charge count shows that
  // the gateway was not asked for a new one.
  const std::string stamp =
      Text("SELECT updated_at::text FROM invoices WHERE id = " + std::to_string(invoice));
  Answer second = QRIS(admin_, order);
  ASSERT_EQ(second.status, 200) << json::serialize(second.body);
  EXPECT_EQ(second.body.at("data"), d);
  EXPECT_EQ(fake_->RequestsTo("/v2/charge").size(), 1u);
  EXPECT_EQ(Text("SELECT updated_at::text FROM invoices WHERE id = " + std::to_string(invoice)),
            stamp);
}

TEST_F(Gateway, QRISAfterTheGatewayReportsAnOutcome) {
  const int64_t order = Order({});
  ASSERT_EQ(QRIS(admin_, order).status, 200);
  const int64_t invoice = InvoiceOf(order);
  const std::string canonical = Ref(invoice);

  // Expired: a re-issued id is charged.
  fake_->SetStatus(
      canonical,
      {{"status_code", "407"}, {"transaction_status", "expire"}, {"gross_amount", "10000.00"}});
  // The expired id cannot be used again, so the handler issues the canonical id with a stamp
  // appended and charges that. The reference stored on the invoice must be the one that was sent.
  Answer renewed = QRIS(admin_, order);
  ASSERT_EQ(renewed.status, 200) << json::serialize(renewed.body);
  const std::string reissued = Ref(invoice);
  EXPECT_EQ(reissued.rfind(canonical + "-", 0), 0u) << reissued;
  auto charges = fake_->RequestsTo("/v2/charge");
  ASSERT_EQ(charges.size(), 2u);
  EXPECT_EQ(Str(json::parse(charges[1].body).at("transaction_details"), "order_id"), reissued);

  // Settled: answered without a charge or a write.
  fake_->SetStatus(
      reissued,
      {{"status_code", "200"}, {"transaction_status", "settlement"}, {"gross_amount", "10000.00"}});
  Answer settled = QRIS(admin_, order);
  ASSERT_EQ(settled.status, 200);
  // A settled payment has nothing left to show, so the amount is 0, the expiry is the zero time
  // and the QR members are absent. The order still reads confirmed: this request reports what the
  // gateway says and books nothing, which the payment count below confirms.
  EXPECT_EQ(settled.body.at("data"),
            json::parse(R"({"order_status":"confirmed","payment_status":"settled","amount":"0",)"
                        R"("expires_at":"0001-01-01T00:00:00Z"})"));
  EXPECT_EQ(fake_->RequestsTo("/v2/charge").size(), 2u);
  EXPECT_EQ(Payments(), 0);
}

// A stored id the gateway does not know is charged again under that id; an
// unreadable expiry keeps the stored one.
TEST_F(Gateway, QRISStoredIdUnknownToTheGateway) {
  struct Case {
    const char* name;
    std::optional<fakemidtrans::Answer> status;  // none: HTTP 404
  };
  // The gateway can say that it does not know an id in two ways, with an HTTP 404 or with HTTP 200
  // and a status_code of 404 in the body. Both must lead to a new charge and not to an error.
  const std::vector<Case> cases = {
      {"HTTP 404", std::nullopt},
      {"status_code 404", fakemidtrans::Answer{200, R"({"status_code":"404"})"}},
  };
  // Puts the order id it was sent into the transaction id, so finding t- plus the stored reference
  // proves that the charge used that reference and not a re-issued one. The expiry "soon" cannot
  // be read as a time.
  fake_->ScriptCharge([](const json::object& body) {
    const std::string id(body.at("transaction_details").at("order_id").as_string());
    return std::optional(fakemidtrans::Answer{
        200, R"({"status_code":"201","transaction_id":"t-)" + id +
                 R"(","expiry_time":"soon","actions":[{"name":"generate-qr-code","url":"u"}]})"});
  });
  for (const Case& c : cases) {
    const int64_t order = Order({});
    const std::string ref = std::string("LB-LOST-") + std::to_string(order);
    const int64_t invoice = MakeInvoice({.order = order, .snap_ref = ref});
    // Gives the invoice an earlier expiry, so the test can tell a kept value from an erased one.
    // The answer reports the zero time for the unreadable expiry, while the row still shows 2030.
    pool_->Exec("UPDATE invoices SET gateway_expires_at = '2030-01-01T00:00:00Z' WHERE id = $1",
                invoice);
    // Without a scripted status the fake answers for an id it was never charged with, which is the
    // HTTP 404 case.
    if (c.status) fake_->SetStatusAnswer(ref, *c.status);
    Answer a = QRIS(admin_, order);
    ASSERT_EQ(a.status, 200) << c.name << ": " << json::serialize(a.body);
    EXPECT_EQ(Str(a.body.at("data"), "expires_at"), "0001-01-01T00:00:00Z") << c.name;
    EXPECT_EQ(Text("SELECT snap_order_ref || ' ' || gateway_transaction_id || ' ' || "
                   "to_char(gateway_expires_at AT TIME ZONE 'UTC', 'YYYY') FROM invoices WHERE "
                   "id = " +
                   std::to_string(invoice)),
              ref + " t-" + ref + " 2030")
        << c.name;
  }
}

// A pending hosted checkout is shown as a QRIS charge with the QR address
// built from its transaction id; an answer with neither fails.
TEST_F(Gateway, QRISShowsAPendingCheckout) {
  const int64_t order = Order({});
  // The checkout stores a reference without charging a QRIS payment, so the status lookup is the
  // one source for what follows.
  ASSERT_EQ(Snap(admin_, order).status, 200);
  const std::string ref = Ref(InvoiceOf(order));
  fake_->SetStatus(ref, {{"status_code", "201"},
                         {"transaction_status", "pending"},
                         {"transaction_id", "snap-txn-1"},
                         {"gross_amount", "10000.00"},
                         {"expiry_time", "2025-01-02T15:04:05+07:00"}});
  // The gateway's time has an offset of +07:00 and the answer is in UTC, so 15:04:05 becomes
  // 08:04:05.
  Answer a = QRIS(admin_, order);
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  EXPECT_EQ(Str(a.body.at("data"), "transaction_id"), "snap-txn-1");
  EXPECT_EQ(Str(a.body.at("data"), "qr_url"), fake_->BaseURL() + "/v2/qris/snap-txn-1/qr-code");
  EXPECT_EQ(Str(a.body.at("data"), "expires_at"), "2025-01-02T08:04:05Z");
  EXPECT_TRUE(fake_->RequestsTo("/v2/charge").empty());

  // Without a transaction id there is no QR address to build, so the answer cannot be shown and
  // the request fails as incomplete.
  fake_->SetStatus(ref, {{"transaction_status", "pending"}, {"gross_amount", "10000"}});
  Answer bare = QRIS(admin_, order);
  EXPECT_EQ(bare.status, 400);
  EXPECT_EQ(bare.message, "payment gateway response was incomplete");

  fake_->SetStatusAnswer(ref, {200, "not json"});
  EXPECT_EQ(QRIS(admin_, order).message, "payment gateway returned an invalid response");
  fake_->SetStatus(ref, {{"transaction_status", "pending"}, {"gross_amount", "ten"}});
  EXPECT_EQ(QRIS(admin_, order).message, "payment gateway returned an invalid response");
  fake_->SetStatusAnswer(ref, {500, "{}"});
  EXPECT_EQ(QRIS(admin_, order).message, "payment gateway request failed");
  // None of the unreadable or failed status answers led to a charge. Charging while the state of
  // the stored id is unknown could leave the customer with two payable codes for one order.
  EXPECT_TRUE(fake_->RequestsTo("/v2/charge").empty());
}

// The charge answers the gateway may give.
TEST_F(Gateway, QRISChargeAnswers) {
  // The address expected when the gateway names no QR action, put together from its base address
  // and the transaction id T1.
  const std::string built = fake_->BaseURL() + "/v2/qris/T1/qr-code";
  struct Case {
    const char* name;
    Reply answer;
    std::string qr_url;  // empty: the charge fails with `error`
    std::string error;
  };
  // A charge counts as made when both the HTTP status and the status_code in the body say so: 201
  // in the body does not help under HTTP 500. For the QR address, a generate-qr-code action wins
  // even if it is not first, then the last action whose URL is not empty, so "c" is passed over
  // for "b", and finally the built address. For the error text, the list of messages is joined as
  // "a; b" and takes precedence over the status message.
  const std::vector<Case> cases = {
      {"HTTP 200 with 201",
       {200, R"({"status_code":"201","transaction_id":"T1","actions":[)"
             R"({"name":"deeplink","url":"d"},{"name":"generate-qr-code","url":"q"}]})"},
       "q",
       ""},
      {"no generate-qr-code action: the last URL",
       {201, R"({"status_code":"201","transaction_id":"T1","actions":[)"
             R"({"name":"a","url":"first"},{"name":"b","url":"last"},{"name":"c","url":""}]})"},
       "last",
       ""},
      {"no actions: the built address",
       {200, R"({"status_code":"201","transaction_id":"T1"})"},
       built,
       ""},
      {"other status_code with messages",
       {200, R"({"status_code":"400","error_messages":["a","b"],"status_message":"x"})"},
       "",
       "a; b"},
      {"4xx with a status message",
       {400, R"({"status_code":"400","status_message":"bad"})"},
       "",
       "bad"},
      {"201 status_code under HTTP 500",
       {500, R"({"status_code":"201","transaction_id":"T"})"},
       "",
       "payment gateway request failed"},
      {"not JSON", {200, "oops"}, "", "payment gateway request failed"},
      {"no transaction id",
       {200, R"({"status_code":"201","actions":[{"url":"q"}]})"},
       "",
       "payment gateway response was incomplete"},
  };
  for (const Case& c : cases) {
    fake_->ScriptCharge([&c](const json::object&) { return std::optional(c.answer.ToAnswer()); });
    // Both outcomes are checked in one place. A row that should fail but returns is caught by the
    // expectations inside the try block, and a row that should succeed but throws is caught by
    // comparing the message with its empty error.
    try {
      const QRISResult r = service_->RequestQrisCharge("GLN-1", Decimal::Parse("6000.5"));
      EXPECT_EQ(r.qr_url, c.qr_url) << c.name;
      EXPECT_EQ(r.transaction_id, "T1") << c.name;
      EXPECT_TRUE(c.error.empty()) << c.name;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
  // Removes the script, which refers to the loop's last case. The recorded requests stay, and the
  // first of them shows 6000.5 sent as 6001.
  fake_->ScriptCharge(nullptr);
  auto charges = fake_->RequestsTo("/v2/charge");
  ASSERT_FALSE(charges.empty());
  EXPECT_EQ(json::parse(charges[0].body).at("transaction_details").at("gross_amount").as_int64(),
            6001);
}

TEST_F(Gateway, CoreBaseURLSpellingsGiveOneChargeAddress) {
  // The configured address may come with or without the version path and with or without a final
  // slash. A naive join would give a doubled slash or a repeated /v2.
  for (const std::string& core : {fake_->BaseURL(), fake_->BaseURL() + "/",
                                  fake_->BaseURL() + "/v2", fake_->BaseURL() + "/v2/"}) {
    fake_->ClearRequests();
    auto s = NewService(Settings(core));
    // The length of the address serves as the order id. For a base of n characters the four
    // spellings have n, n+1, n+3 and n+4, so the ids do not repeat on the shared fake gateway.
    const QRISResult r =
        s->RequestQrisCharge("GLN-" + std::to_string(core.size()), Decimal::FromInt(1000));
    EXPECT_FALSE(r.transaction_id.empty()) << core;
    ASSERT_EQ(fake_->Requests().size(), 1u) << core;
    EXPECT_EQ(fake_->Requests()[0].path, "/v2/charge") << core;
  }
}

TEST_F(Gateway, FetchMidtransStatusForTheGalonDepot) {
  // Called on the service directly with an id that has no order or invoice here, which shows that
  // charging and looking up a status do not depend on either.
  const QRISResult charge = service_->RequestQrisCharge("GLN-202405-0001", Decimal::FromInt(6000));
  MidtransStatus pending = service_->FetchMidtransStatus("GLN-202405-0001");
  // A pending payment calls for no action yet and is therefore reported as ignored; once the
  // gateway reports a settlement, the same lookup says settled.
  EXPECT_EQ(pending.action, "ignored");
  EXPECT_EQ(pending.transaction_id, charge.transaction_id);
  fake_->SetStatus("GLN-202405-0001", {{"transaction_status", "settlement"},
                                       {"transaction_id", charge.transaction_id},
                                       {"gross_amount", "6000.00"}});
  EXPECT_EQ(service_->FetchMidtransStatus("GLN-202405-0001").action, "settled");
  try {
    service_->FetchMidtransStatus("GLN-NEVER");
    // Reached only when the lookup returns instead of throwing. An id the gateway does not know
    // must raise its own error, so a caller can tell it from a failed request.
    ADD_FAILURE() << "an id never charged is unknown";
  } catch (const std::exception& e) {
    EXPECT_TRUE(errors::Is(e, ErrSnapRefUnknown)) << e.what();
  }
}

TEST_F(Gateway, ParallelQRISRequestsMakeOneCharge) {
  // Inserted before the threads start, since Order changes a counter that has no lock.
  const int64_t order = Order({});
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> txns;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      Answer a = QRIS(admin_, order);
      std::lock_guard<std::mutex> lock(mu);
      // A failed request puts its whole body in the list, so a mismatch prints the reason for the
      // failure.
      txns.push_back(a.status == 200 ? Str(a.body.at("data"), "transaction_id")
                                     : json::serialize(a.body));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(txns.size(), 2u);
  EXPECT_EQ(txns[0], txns[1]);
  // Equal transaction ids alone would not be enough, as two identical errors would also compare
  // equal. One charge and one invoice show that the later request waited for the first and
  // answered with its result.
  EXPECT_EQ(fake_->RequestsTo("/v2/charge").size(), 1u);
  EXPECT_EQ(Invoices(), 1);
}

}  // namespace
}  // namespace sales

/*
 * Tests call the gateway handler's methods directly, with no server between: NewRequest builds the
 * request by hand, the method fills a response, and Read turns its JSON into an Answer to compare.
 * SetUp seeds users, customers and stores first; Order and MakeInvoice then add rows by plain SQL,
 * an order before its invoice. What the service does on the side is caught in memory: confirmed
 * orders in a list behind a mutex, log lines in sinks. Without a test database the fixture's tests
 * are skipped.
 */
#pragma once
// The fixture of the storefront tests: a fresh database, a fake gateway on
// loopback, the sales service and handler over them, and small builders of
// users, orders, invoices and gateway answers.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/vouchers/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"
#include "tests/support/testdb.hpp"

namespace sales::storefronttest {

using gateway::Handler;
using gateway::Service;

namespace json = boost::json;
using namespace std::chrono_literals;

// Given to both the fake gateway and the default service, so the two agree. A test that wants them
// to differ passes NewService another key.
inline constexpr const char* kKey = "SB-Mid-server-test-key";

// A null user is an anonymous caller, and no stores means no store scope is set. ctx() gives the
// same pair to code that is called without a request.
struct Caller {
  std::shared_ptr<const auth::User> user;
  std::optional<std::vector<int64_t>> stores;
  Context ctx() const { return {user, stores}; }
};

// The code and message are filled only for a status of 400 or more. data() throws when the body
// has no "data", as an error body may not, so check the status first.
struct Answer {
  int status = 0;
  json::value body;
  std::string code;
  std::string message;
  const json::value& data() const { return body.at("data"); }
  // A missing field and one that isn't a string both read as "", so a number has to be compared
  // through data() instead.
  std::string Data(const char* key) const {
    const json::value* v = body.at("data").as_object().if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : "";
  }
};

// Left alone, this is a confirmed, unpaid e-commerce order of 10000 for the first buyer. Amounts
// are text because they are cast to numeric in the SQL.
struct OrderSpec {
  std::string status = "confirmed";
  std::string type = "ecommerce";
  std::string total = "10000";
  std::string paid = "0";
  std::optional<std::string> notes;
  std::optional<int64_t> customer;
  std::optional<int64_t> store;
  std::optional<int64_t> shift;
};

// The order must be set to a real id, as the invoice takes its customer from that row. Total and
// remaining are independent: for a part-paid invoice of 10000 with 4000 open, set remaining to
// "4000" and paid becomes 6000.
struct InvoiceSpec {
  int64_t order = 0;
  std::string status = "unpaid";
  std::string total = "10000";
  std::string remaining = "10000";
  std::optional<std::string> snap_ref;
  std::string updated = "now()";  // SQL for updated_at
  std::optional<std::string> checked;  // SQL for snap_last_checked_at
};

// A gateway status body.
inline json::object Status(const std::string& tx_status, const std::string& gross,
                           const std::string& txid = "txn-1", const std::string& fraud = "",
                           const std::string& type = "bank_transfer") {
  json::object o;
  // Settlement and capture carry "200"; any other status, such as pending, carries "201". Both are
  // texts, not numbers.
  o["status_code"] = tx_status == "settlement" || tx_status == "capture" ? "200" : "201";
  o["transaction_status"] = tx_status;
  o["gross_amount"] = gross;
  o["transaction_id"] = txid;
  o["payment_type"] = type;
  // Left out altogether when empty, so a test can send a body without the field.
  if (!fraud.empty()) o["fraud_status"] = fraud;
  return o;
}

// The process logger (the sweep's log lines) caught in memory for one test.
class ProcessLog {
 public:
  // Both members are ready before the body runs: the sink exists and the old logger is saved
  // before the default is replaced.
  ProcessLog() : saved_(logger::Default()) {
    logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
  }
  // Puts the old logger back even when the test ends early. Nested captures unwind in reverse
  // order, which is also why copying is forbidden: a copy would restore a second time.
  ~ProcessLog() { logger::SetDefault(saved_); }
  ProcessLog(const ProcessLog&) = delete;
  ProcessLog& operator=(const ProcessLog&) = delete;
  // Whether one line holds every one of the texts.
  bool Has(std::initializer_list<std::string_view> texts) const {
    // The texts must meet on one line, in any order; spread over two lines they don't count.
    for (const std::string& line : sink_->Lines()) {
      bool all = true;
      for (std::string_view t : texts) all = all && line.find(t) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  std::shared_ptr<const logger::Logger> saved_;
};

class Storefront : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the pool, service and handler stay null and the test
    // body doesn't run.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(
        database::New(testdb::FreshDatabase("sales_storefront")));
    repo_ = std::make_shared<Repository>(pool_);
    // Must exist before NewService, which asks it for its two URLs.
    fake_ = std::make_unique<fakemidtrans::Server>(kKey);
    service_ = NewService(kKey);
    handler_ = std::make_shared<Handler>(service_);
    // Looked up, not inserted: this customer has to come with the migrated database.
    walk_in_ = Id("SELECT id FROM customers WHERE code = 'CUS-000'");
    warehouse_ = Id("INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true) "
                    "RETURNING id");
    store_ = Id("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S1', 'Toko', " +
                std::to_string(warehouse_) + ", true) RETURNING id");
    // Both stores share one warehouse, so they differ by store alone.
    other_store_ =
        Id("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S2', 'Toko 2', " +
           std::to_string(warehouse_) + ", true) RETURNING id");
    admin_ = As("admin");
    // The users come before the customers below, which store their ids.
    buyer_ = As("buyer", "ecommerce");
    other_buyer_ = As("buyer", "ecommerce");
    customer_ = Id("INSERT INTO customers (code, name, user_id) VALUES ('C-B', 'Beli', " +
                   std::to_string(buyer_.user->id) + ") RETURNING id");
    other_customer_ = Id("INSERT INTO customers (code, name, user_id) VALUES ('C-O', 'Lain', " +
                         std::to_string(other_buyer_.user->id) + ") RETURNING id");
  }

  // Also replaces core_, so after a second call core_ belongs to the newer service while service_
  // and handler_ keep the older one, unless the test sets them.
  std::shared_ptr<Service> NewService(std::string key) {
    auto pool = pool_;
    // A number is drawn on the caller's transaction when there is one, else on the pool. The
    // lambda holds its own share of the pool.
    const Seq next = [pool](std::string_view k, date::year_month_day bucket, database::DBTX* db) {
      return seq::Next(db ? *db : *pool, k, bucket);
    };
    core_ = std::make_shared<Core>(repo_, next, timeutil::JakartaClock());
    core_->WithVouchers(std::make_shared<vouchers::Service>(repo_, next, timeutil::JakartaClock()));
    // The hook holds a bare pointer to the fixture, so a service must not confirm orders after its
    // test has ended. The lock lets several threads confirm at once.
    core_->WithOnConfirm([this](const Context&, int64_t order_id) {
      std::lock_guard<std::mutex> lock(mu_);
      confirmed_.push_back(order_id);
    });
    auto s = std::make_shared<Service>(core_);
    s->WithMidtrans(BuildMidtransConfig(std::move(key), fake_->SnapURL(), fake_->CoreURL(),
                                        "https://shop.test/", "https://api.test/", {}));
    // Kept short so that a test of a silent gateway ends quickly.
    s->WithGatewayTimeout(400ms);
    s->WithSnapSweepToken("sweep-secret");
    return s;
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) {
    auto row = pool_->QueryRow(sql);
    // Tells SQL NULL apart from an empty text, which a plain read would blur.
    return row.IsNull(0) ? "<null>" : std::string(row.Text(0));
  }

  // The counter keeps emails apart: SetUp makes admin1, buyer2 and buyer3. The access goes only on
  // the user object in memory; it isn't passed to CreateUser.
  Caller As(const std::string& role, const std::string& access = "erp") {
    const std::string email = role + std::to_string(++users_) + "@storefront.test";
    auth::CreateUserParams p{email, email, "$2b$10$notarealhash", role, std::nullopt, true};
    auto u = std::make_shared<auth::User>();
    u->id = auth::CreateUser(*pool_, p).id;
    u->name = email;
    u->email = email;
    u->role = role;
    u->application_access = access;
    u->is_active = true;
    return {u, std::nullopt};
  }

  int64_t Order(const OrderSpec& o) {
    // Derived, so the row adds up: a total of 10000 with 2500 paid leaves 7500. The subtotal is
    // stored equal to the total.
    const std::string remaining = (Decimal::Parse(o.total) - Decimal::Parse(o.paid)).String();
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
            "subtotal, total_amount, paid_amount, remaining_amount, notes, store_id, shift_id) "
            "VALUES ('SO-T-' || $1::text, $2, CURRENT_DATE, $3, $4, $5::numeric, $5::numeric, "
            "$6::numeric, $7::numeric, $8, $9, $10) RETURNING id",
            std::to_string(++orders_), o.customer.value_or(customer_), o.status, o.type, o.total,
            o.paid, remaining, o.notes, o.store, o.shift)
        .Int64(0);
  }

  int64_t MakeInvoice(const InvoiceSpec& i) {
    // Becomes part of the statement as it stands, like the updated text, so a test can write an
    // SQL expression such as now() - interval '1 hour'. Both must be valid SQL.
    const std::string checked = i.checked ? *i.checked : "NULL";
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount, snap_order_ref, "
            "updated_at, snap_last_checked_at) VALUES ('INV-T-' || lpad($1::text, 4, '0'), $2, "
            "(SELECT customer_id FROM sales_orders WHERE id = $2), CURRENT_DATE, CURRENT_DATE, "
            "$3, $4::numeric, $4::numeric - $5::numeric, $5::numeric, $6, " +
                i.updated + ", " + checked + ") RETURNING id",
            std::to_string(++invoices_), i.order, i.status, i.total, i.remaining, i.snap_ref)
        .Int64(0);
  }
  std::string NumberOf(int64_t invoice) {
    return Text("SELECT invoice_number FROM invoices WHERE id = " + std::to_string(invoice));
  }
  // Reads the number back from the row, so the id matches the invoice as stored.
  std::string Canonical(int64_t invoice, int64_t order) {
    return CanonicalGatewayOrderID(NumberOf(invoice), order);
  }
  // Counts the whole table, which works because each test has its own database.
  int64_t Payments() { return Id("SELECT count(*) FROM payments"); }

  // The path is the same for every request, whichever method is called, since no router reads it.
  // The id reaches the handler through path_params.
  httpserver::Request NewRequest(const Caller& who, const std::string& id, std::string body,
                                 std::string method = "GET") {
    httpserver::Request req;
    req.method = std::move(method);
    req.request_id = "rid-sf";
    req.path = "/api/v1/midtrans/sweep";
    req.path_params = {{"id", id}};
    req.body = std::move(body);
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, log_));
    if (who.user) auth::ToContext(req, who.user, 1);
    // An empty list is still a scope, one with no stores in it; only a missing list leaves the
    // request unscoped.
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    return req;
  }

  static Answer Read(const httpserver::Response& res) {
    Answer a;
    // A handler that never set a status reads as 200. The body must be JSON in any case: parsing
    // an empty one throws and fails the test.
    a.status = res.status == 0 ? 200 : res.status;
    a.body = json::parse(res.body);
    if (a.status >= 400) {
      a.code = std::string(a.body.at("error").at("code").as_string());
      a.message = std::string(a.body.at("error").at("message").as_string());
    }
    return a;
  }

  Answer Poll(const Caller& who, int64_t order) {
    auto req = NewRequest(who, std::to_string(order), "");
    httpserver::Response res;
    handler_->SnapPaymentStatus(req, res);
    return Read(res);
  }
  Answer PollPOS(const Caller& who, int64_t order) {
    auto req = NewRequest(who, std::to_string(order), "");
    httpserver::Response res;
    handler_->SnapPOSStatus(req, res);
    return Read(res);
  }
  // The caller is anonymous, and the header is sent exactly as given. An empty text sends no
  // header at all, which is a different case from a wrong one.
  Answer Sweep(const std::string& authorization, const std::string& body = "") {
    auto req = NewRequest({}, "", body, "POST");
    if (!authorization.empty()) req.headers.Add("Authorization", authorization);
    httpserver::Response res;
    handler_->SweepSnapInvoices(req, res);
    return Read(res);
  }
  Answer Stranded(const std::string& limit) {
    auto req = NewRequest(admin_, "", "");
    req.target = "/api/v1/sales-orders/payment-reconciliation?limit=" + limit;
    // Set beside the target because no server splits the URL here. The limit goes in unchecked, so
    // a test can send one that isn't a number.
    req.raw_query = "limit=" + limit;
    httpserver::Response res;
    handler_->StrandedInvoiceReport(req, res);
    return Read(res);
  }

  // The route's idempotency guard on a real Redis, keyed per user as the
  // server keys it; none when the tests run without Redis.
  std::optional<middleware::Idempotency> Guard() {
    // A test has to look at the result before using it, and skip when there is none.
    if (testdb::RedisURL().empty()) return std::nullopt;
    // Connected on first use and kept, so the guards of one test share a client.
    if (!redis_) redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    return middleware::Idempotency(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
  }
  // A key no earlier run used (Redis outlives the test database).
  std::string NewKey() {
    std::lock_guard<std::mutex> lock(mu_);
    // Drawn once per test; the counter then gives prefix-1, prefix-2 and so on. The lock keeps two
    // threads from getting the same key.
    if (key_prefix_.empty()) key_prefix_ = testdb::UniquePrefix();
    return key_prefix_ + "-" + std::to_string(++keys_);
  }
  // Runs one route behind the guard with the given key.
  static Answer Guarded(const middleware::Idempotency& guard, httpserver::Request& req,
                        const std::string& pattern, const std::string& key,
                        const httpserver::Handler& route) {
    // Filled in by hand, as there is no router to do it. Sending the same pattern and key again is
    // how a test repeats a request.
    req.route_pattern = pattern;
    req.headers.Set("Idempotency-Key", key);
    httpserver::Response res;
    guard(req, res, route);
    return Read(res);
  }

  std::vector<int64_t> Confirmed() {
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still confirm orders.
    std::lock_guard<std::mutex> lock(mu_);
    return confirmed_;
  }
  bool Logged(const std::string& text) const {
    // Looks only at lines written through a request's logger. Those of the process logger need a
    // ProcessLog in the test.
    for (const std::string& line : log_->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the handler and service are released before the
  // fake gateway, the repository and the pool.
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  std::unique_ptr<fakemidtrans::Server> fake_;
  std::shared_ptr<Core> core_;  // the shared rules of the newest service
  std::shared_ptr<Service> service_;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<redis::Client> redis_;
  std::string key_prefix_;
  int keys_ = 0;
  std::shared_ptr<logger::MemorySink> log_ = std::make_shared<logger::MemorySink>();
  std::mutex mu_;
  std::vector<int64_t> confirmed_;
  Caller admin_, buyer_, other_buyer_;
  int64_t walk_in_ = 0, customer_ = 0, other_customer_ = 0, warehouse_ = 0, store_ = 0,
          other_store_ = 0;
  // These start at 0 for each test, so numbers repeat from one test to the next; the fresh
  // database keeps them from clashing.
  int users_ = 0, orders_ = 0, invoices_ = 0;
};

}  // namespace sales::storefronttest

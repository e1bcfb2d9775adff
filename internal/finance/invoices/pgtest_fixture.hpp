/*
 * Sets up the whole finance stack for one test and takes it down again. SetUp opens the database,
 * builds the services on one shared pool, mounts the API and file routes on a local server and
 * seeds two users, a customer and a product. Tests then add rows with the insert helpers, send
 * requests with Call or Send, and read results from the answer or the database. The business clock
 * reads now_, so storing a new instant there moves the date for later work. Without a database or
 * Redis address the tests are skipped.
 */
#pragma once
// A fresh database, the real Redis and the finance routes behind a real HTTP
// server, with the business clock under the test's control (Asia/Jakarta).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/access/access.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/finance/invoices/handler.hpp"
#include "internal/finance/receivables/handler.hpp"
#include "internal/finance/pgtest_http.hpp"
#include "internal/uploads/uploads.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "pkg/storage/storage.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace finance::testing {

using namespace std::chrono_literals;

using pgtest::Answer;

// The instant of a local wall-clock time in Jakarta (UTC+7, no daylight time).
inline timeutil::TimePoint Jakarta(int y, unsigned m, unsigned d, int hour = 10) {
  // Hour 10 becomes 03:00 UTC. An hour below 7 gives a negative offset and lands on the previous
  // UTC day: hour 1 on 1 February is 18:00 UTC on 31 January.
  return date::sys_days(date::year{y} / m / d) + std::chrono::hours(hour - 7);
}

// The signed-in user as the file route sees it.
class TestCaller final : public uploads::Caller {
 public:
  // The user must not be null, since both methods dereference it; the caller hook in SetUp returns
  // before this for a request without a user. Sharing ownership keeps the user alive as long as
  // the caller object.
  explicit TestCaller(std::shared_ptr<const auth::User> u) : user_(std::move(u)) {}
  int64_t ID() const override { return user_->id; }
  bool HasPermission(std::string_view p) const override { return user_->Can(p); }

 private:
  std::shared_ptr<const auth::User> user_;
};

// googletest builds a new object for each test, so none of these members carry over. Server
// threads use now_, mu_ and logged_ through captured this, which ties the lifetime of the server
// to that of the fixture.
class FinanceDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here returns from SetUp and leaves the members empty. TearDown still runs after
    // that and has to cope with it.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("finance")));
    auth::SetRoleMatrix({});  // only overrides and the administrator roles grant anything
    // This clock is not connected to now_, so a test that moves the business date does not move
    // the time the auth service works with.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    now_.store(Jakarta(2027, 1, 15));
    timeutil::BusinessClock clock(timeutil::LocateOrUTC("Asia/Jakarta"));
    // The instant is read again at each call, so a later store into now_ takes effect without
    // rebuilding the services.
    clock.SetClock([this] { return now_.load(); });
    // The lambdas below capture this copy of the pointer, so they hold the pool themselves and do
    // not depend on the fixture for it.
    auto pool = pool_;
    service_ = std::make_shared<InvoiceService>(
        std::make_shared<InvoiceRepository>(pool_),
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          // A caller that passes its own connection draws the number there, inside whatever
          // transaction it has open; otherwise the pool is used.
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        clock);

    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   // A request without a signed-in user counts as user 0.
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    upload_dir_ = std::filesystem::temp_directory_path() / (testdb::UniquePrefix() + "uploads");
    proofs_ = storage::Local::New(upload_dir_.string());
    auto handler = std::make_shared<InvoiceHandler>(
        service_, [store = proofs_](const httpserver::Request& req) {
          return uploads::SaveProofUpload(*store, req);
        });
    // Finds the customer of a signed-in user for both handlers. Deleted customers are left out,
    // and a user without one gets a default CustomerMatch.
    const CustomerResolver customer_of = [pool](int64_t user_id) {
      auto rows = pool->Query(
          "SELECT id FROM customers WHERE user_id = $1 AND deleted_at IS NULL", user_id);
      if (rows.Rows() == 0) return CustomerMatch{};
      return CustomerMatch{rows.Int64(0, 0), true};
    };
    handler->WithCustomerResolver(customer_of);
    auto receivables = std::make_shared<ReceivableHandler>(std::make_shared<ReceivableService>(
        std::make_shared<ReceivableRepository>(pool_), clock));
    receivables->WithCustomerResolver(customer_of);
    RouteDeps deps;
    deps.handler = handler;
    deps.receivables = [receivables](httpserver::Group& g) { ReceivableRoutes(g, receivables); };
    deps.sales_access = [](std::string code) { return accesspolicy::RequireSalesAccess(std::move(code)); };
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    // Stands in for the activity log: records whom it saw, inside authentication.
    deps.activity_log = [this](httpserver::Request& req, httpserver::Response& res,
                               const httpserver::Handler& next) {
      // The handler runs first, so an entry is added only after it returns, and one that throws
      // leaves none. Without a user the entry ends in "by -".
      next(req, res);
      const auth::User* u = auth::UserFrom(req);
      // Requests are handled on server threads, so appends to logged_ need the lock.
      std::lock_guard lock(mu_);
      logged_.push_back(req.method + " " + req.path + " by " + (u ? std::to_string(u->id) : "-"));
    };
    auto router = std::make_shared<httpserver::Router>();
    Routes(router->Root().Sub("/api/v1"), deps);
    // The real file route, with finance deciding about proofs.
    files_ = uploads::NewHandler(proofs_, upload_dir_.string());
    files_->WithProofAuthorizer([svc = service_](const httpserver::Request&, std::string_view key,
                                                 const uploads::Caller* caller) {
      return svc->ProofAccess(key, caller);
    });
    files_->WithCaller([](const httpserver::Request& req) -> uploads::CallerPtr {
      auto u = auth::SharedUserFrom(req);
      // A null caller tells the proof check that nobody is signed in.
      if (!u) return nullptr;
      return std::make_shared<TestCaller>(std::move(u));
    });
    // Mounted at the root and not under /api/v1. Authentication is optional here, so a request may
    // reach the proof check with or without a user.
    router->Root()
        .Sub("/uploads", {auth::OptionalMiddleware(auth_)})
        .Get("/{key}", [files = files_](httpserver::Request& q, httpserver::Response& r) {
          files->Serve(q, r);
        });
    httpserver::ServerOptions opts;
    // Port 0 lets the system pick a free one; the helpers ask server_->Port() for the actual
    // number.
    opts.port = 0;
    opts.io_threads = 2;
    server_ = std::make_unique<httpserver::Server>(opts, router);
    server_->Listen();
    server_->Start();

    // The role matrix is empty, so the role name grants nothing and these two overrides are the
    // only rights this user has.
    staff_ = User("staff@finance.test", "finance_test_staff",
                  R"({"fakturisasi.invoices.create": true, "fakturisasi.invoices.pay": true})");
    // Can sign in but holds no permission, which makes it the user for refusals by access.
    nobody_ = User("nobody@finance.test", "finance_test_nothing");
    customer_ = Customer("C-1", 30);
    product_ = pool_
                   ->QueryRow(
                       "INSERT INTO products (code, name) VALUES ('SKU-1', 'Galon 19L') "
                       "RETURNING id")
                   .Int64(0);
  }
  // Also runs after a skipped or failed SetUp, hence the checks for a missing server and an empty
  // path. The server stops first, because its handlers still use members of this object.
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + 10s);
    // The matrix is set by a free function and not held by the fixture, so it is emptied again for
    // whatever runs next in the process.
    auth::SetRoleMatrix({});
    if (!upload_dir_.empty()) {
      std::error_code ec;
      // The error_code overload does not throw when the directory is missing or cannot be removed,
      // so cleanup does not fail the test.
      std::filesystem::remove_all(upload_dir_, ec);
    }
  }

  int64_t User(const std::string& email, const std::string& role,
               std::optional<std::string> perms = std::nullopt) {
    // The hash is a placeholder: requests get their token straight from auth_ through Bearer,
    // without a password login.
    auth::CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  int64_t Customer(const std::string& code, int terms) {
    return pool_
        ->QueryRow(
            "INSERT INTO customers (code, name, payment_terms) VALUES ($1::text, "
            "'Customer ' || $1::text, $2) RETURNING id",
            code, terms)
        .Int64(0);
  }
  // An order with one line; paid and remaining as given (remaining = total
  // when none is given).
  int64_t Order(const std::string& status, const std::string& total, int terms = 0,
                const std::string& paid = "0") {
    // The number is the row count plus one, and remaining is total less paid: total 500 with paid
    // 100 leaves 400.
    const int64_t id =
        pool_
            ->QueryRow(
                "INSERT INTO sales_orders (so_number, customer_id, order_date, status, "
                "total_amount, paid_amount, remaining_amount, payment_terms) VALUES ('SO-' || "
                "(SELECT count(*) + 1 FROM sales_orders)::text, $1, DATE '2027-01-10', $2, "
                "$3::numeric, $4::numeric, $3::numeric - $4::numeric, $5) RETURNING id",
                customer_, status, total, paid, terms)
            .Int64(0);
    // One unit at the full price, so the line subtotal equals the order total whatever has been
    // paid.
    pool_->Exec(
        "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
        "subtotal) VALUES ($1, $2, 1, $3::numeric, $3::numeric)",
        id, product_, total);
    return id;
  }
  // The column name becomes part of the SQL text, so pass a literal. Amounts come back with the
  // scale of the column, as in 250.00.
  std::string OrderText(int64_t id, const char* column) {
    return std::string(
        pool_
            ->QueryRow(std::string("SELECT ") + column + "::text FROM sales_orders WHERE id = $1",
                       id)
            .Text(0));
  }

  // User 0 sends no token. The target is given without /api/v1, unlike in Send, and an empty
  // idem_key stands for a request without that header.
  Answer Call(const std::string& method, const std::string& target, int64_t user,
              const std::optional<std::string>& body = std::nullopt,
              const std::string& idem_key = "") {
    return pgtest::CallAPI(server_->Port(), method, target, user ? Bearer(user) : "", body,
                           idem_key);
  }
  // Defaults describe an unpaid invoice of 100, due 30 days after its date: 5 January plus 30 days
  // is 4 February. A customer of 0 means customer_, and an unset order is stored as null.
  struct InvoiceSpec {
    std::string number;
    int64_t customer = 0;
    std::optional<int64_t> order;
    std::string date = "2027-01-05";
    std::string due = "2027-02-04";
    std::string status = "unpaid";
    std::string total = "100";
    std::string paid = "0";
  };
  // An invoice row as any writer could leave it; remaining = total - paid.
  int64_t InsertInvoice(const InvoiceSpec& v) {
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount) VALUES ($1, $2, $3, "
            "$4::date, $5::date, $6, $7::numeric, $8::numeric, $7::numeric - $8::numeric) "
            "RETURNING id",
            v.number, v.order, v.customer ? v.customer : customer_, v.date, v.due, v.status,
            v.total, v.paid)
        .Int64(0);
  }
  int64_t Store(const std::string& code) { return pgtest::InsertStore(*pool_, code); }
  // A storefront buyer: a user of the buyer role with a customer of its own.
  struct BuyerIDs {
    int64_t user = 0;
    int64_t customer = 0;
  };
  // The user comes first because the customer row refers to its id. The one code serves for the
  // email address and for the customer.
  BuyerIDs Buyer(const std::string& code, bool ecommerce_admin = false) {
    BuyerIDs b;
    b.user = User(code + "@buyer.test", "buyer");
    b.customer = pool_
                     ->QueryRow(
                         "INSERT INTO customers (code, name, user_id, is_ecommerce_admin) VALUES "
                         "($1::text, 'Buyer ' || $1::text, $2, $3) RETURNING id",
                         code, b.user, ecommerce_admin)
                     .Int64(0);
    return b;
  }
  // Any request, the body sent as given with its own content type.
  Answer Send(const std::string& method, const std::string& target, int64_t user,
              const std::string& content_type, const std::string& body) {
    // The target goes out unchanged, so it needs the full path including /api/v1. No
    // Idempotency-Key is added, so a route that requires one will refuse the request.
    testhttp::Call c;
    c.method = method;
    c.target = target;
    if (user) c.headers.push_back({"Authorization", Bearer(user)});
    if (!content_type.empty()) c.headers.push_back({"Content-Type", content_type});
    c.body = body;
    testhttp::Reply r = testhttp::Do(server_->Port(), c);
    Answer a;
    a.status = r.status;
    a.raw = r.body;
    a.headers = r.headers;
    // Only a reply that starts with an object is parsed; for file contents, plain text or an empty
    // reply, body keeps its default and raw has the bytes.
    if (!r.body.empty() && r.body.front() == '{') a.body = boost::json::parse(r.body);
    return a;
  }
  std::string Bearer(int64_t user) { return "Bearer " + auth_->CreateAccessToken(user).token; }
  // A key no other run shares: answers stored in Redis outlive the database.
  static std::string Key(std::string name) {
    for (char& ch : name) {
      // Leaves only printable ASCII without spaces, fit for a header value: "too much" becomes
      // "too-much". Bytes above 127 are caught either way, being negative where char is signed and
      // above '~' where it is not.
      if (ch <= ' ' || ch > '~') ch = '-';
    }
    return testdb::UniquePrefix() + name;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<InvoiceService> service_;
  // Declared before now_, mu_ and logged_, so it would be destroyed after them. The explicit
  // Shutdown in TearDown is what keeps handlers from using members that are already gone.
  std::unique_ptr<httpserver::Server> server_;
  // Atomic because the test thread stores it while server threads read it through the clock.
  std::atomic<timeutil::TimePoint> now_;
  std::mutex mu_;
  std::vector<std::string> logged_;
  std::filesystem::path upload_dir_;
  std::shared_ptr<storage::Local> proofs_;
  std::shared_ptr<uploads::Handler> files_;
  int64_t staff_ = 0, nobody_ = 0, customer_ = 0, product_ = 0;
};

}  // namespace finance::testing

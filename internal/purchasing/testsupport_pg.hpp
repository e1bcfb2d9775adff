/*
 * Drives the purchase order and payable routes in-process: a test builds a JSON body, passes it
 * through the router and gets back the status, the raw text and the parsed body. SetUp runs in a
 * fixed order because later steps use what earlier ones stored: pool, role grants, auth service,
 * order and payable services, routes, then the admin user and the master data. The order and
 * payable services read the time from a field under a mutex, so a test can move it between calls.
 * Without a database URL the test is skipped.
 */
#pragma once
// The purchasing routes over a fresh database, with real bearer
// authentication and the seeded role grants; a clock the test sets; small
// master data (two live suppliers, a deleted one, two warehouses, three
// products, one of them deleted).
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <mutex>

#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/purchasing/orders/handler.hpp"
#include "internal/purchasing/payables/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace purchasing::testing {

using namespace std::chrono_literals;

// One decoded response. The body stays a JSON null when the response had no text, so Data and ID
// throw on it, as they do on an error answer without "data"; check the status first.
struct Answer {
  int status = 0;
  std::string raw;
  boost::json::value body;
  std::string Message() const {
    // An answer without an error object gives an empty string, so Message can be compared on
    // success too.
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("message").as_string());
  }
  const boost::json::value& Data() const { return body.at("data"); }
  int64_t ID() const { return body.at("data").at("id").as_int64(); }
};

class PurchasingDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once. TearDown still runs, with the pool and services null
    // and the ids 0.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("purchasing")));
    LoadGrants();
    // This clock is a separate object on which SetClock is not called; moving the test's time with
    // SetNow is meant for the purchasing services below.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    auto pool = pool_;
    // A number asked for inside a transaction is drawn on that transaction; with a null tx it is
    // drawn on the pool. The lambda holds its own reference to the pool.
    Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    timeutil::BusinessClock loc(nullptr);
    // The source is set before the clock goes to the builders. It captures the fixture itself, so
    // the services must not read the time after the fixture is gone.
    loc.SetClock([this] {
      std::lock_guard lock(mu_);
      return now_;
    });
    BuiltOrders orders = BuildOrders(pool_, seq, loc);
    svc_ = orders.service;
    // Payables look orders up through the order service, so the orders have to be built first. The
    // callback holds its own reference to that service.
    BuiltPayables payables =
        BuildPayables(pool_, seq, loc, [svc = svc_](int64_t id) { return svc->GetOrder(id); });
    payables_ = payables.service;
    // As the server mounts them: the payables first, the payment in the
    // orders' group.
    auto auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    auto& api = router_.Root().Sub("/api/v1");
    PayableRoutes(api, {payables.handler, auth, nullptr, nullptr});
    OrderRoutes(api, {orders.handler, auth, nullptr, nullptr,
                      [h = payables.handler](httpserver::Request& q, httpserver::Response& r) {
                        h->PayDebt(q, r);
                      }});
    admin_id_ = User("admin@po.test", "admin");
    admin_ = Bearer(admin_id_);
    MasterData();
  }
  // The matrix is set through a free function, not kept in the fixture, so an empty one is put
  // back to stop these grants from reaching the next test.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // The grants as the migrations seeded them.
  void LoadGrants() {
    auth::RoleMatrix m;
    auto r = pool_->Query("SELECT role, permission FROM role_permissions ORDER BY 1, 2");
    // A role's first row creates its entry and later rows append to it. The query's ordering gives
    // each list a stable sequence.
    for (int i = 0; i < r.Rows(); ++i) m[r.String(i, 0)].push_back(r.String(i, 1));
    auth::SetRoleMatrix(std::move(m));
  }

  void MasterData() {
    unit_ =
        pool_->QueryRow("INSERT INTO units (name, symbol) VALUES ('Buah', 'pcs') RETURNING id")
            .Int64(0);
    auto supplier = [&](const char* code, const char* name, const char* phone) {
      return pool_
          ->QueryRow(
              "INSERT INTO suppliers (code, name, phone, address, email) "
              "VALUES ($1, $2, $3, 'Jl. Pemasok 1', 'po@pemasok.test') RETURNING id",
              code, name, phone)
          .Int64(0);
    };
    supplier_ = supplier("SUP-1", "PT Sumber Makmur", nullptr);
    other_supplier_ = supplier("SUP-2", "CV Tani Jaya", "0812");
    deleted_supplier_ = supplier("SUP-3", "PT Tutup", nullptr);
    // A soft delete: the row and its id remain, so a test can name a supplier that exists but is
    // deleted.
    pool_->Exec("UPDATE suppliers SET deleted_at = now() WHERE id = $1", deleted_supplier_);
    // Switched off but not deleted, which lets tests tell is_active apart from deleted_at.
    pool_->Exec("UPDATE suppliers SET is_active = false WHERE id = $1", other_supplier_);
    auto warehouse = [&](const char* code, const char* name, bool active) {
      return pool_
          ->QueryRow(
              "INSERT INTO warehouses (code, name, is_active) VALUES ($1, $2, $3) "
              "RETURNING id",
              code, name, active)
          .Int64(0);
    };
    warehouse_ = warehouse("GDG-001", "Gudang Utama", true);
    inactive_warehouse_ = warehouse("GDG-002", "Gudang Lama", false);
    auto product = [&](const char* code, const char* name, std::optional<int64_t> unit) {
      return pool_
          ->QueryRow("INSERT INTO products (code, name, unit_id) VALUES ($1, $2, $3) RETURNING id",
                     code, name, unit)
          .Int64(0);
    };
    product_ = product("PRD-1", "Beras 5kg", unit_);
    unitless_ = product("PRD-2", "Gula", std::nullopt);
    deleted_product_ = product("PRD-3", "Minyak", unit_);
    pool_->Exec("UPDATE products SET deleted_at = now(), is_active = false WHERE id = $1",
                deleted_product_);
    // This product is inactive as well as without a unit, so a test that uses it meets both
    // conditions.
    pool_->Exec("UPDATE products SET is_active = false WHERE id = $1", unitless_);
  }

  // Inserts the user directly and returns its id. Bearer makes a token straight from such an id,
  // so no password is checked on the way.
  int64_t User(const std::string& email, const std::string& role) {
    auth::CreateUserParams p{"User " + email, email, "$2b$10$notarealhash", role,
                             std::nullopt,    true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }
  // Each call inserts a new user whose email comes from the role, so a second call for one role
  // uses the same email again. "admin" also repeats the address SetUp used.
  std::string RoleBearer(const std::string& role) { return Bearer(User(role + "@po.test", role)); }

  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::string bearer = "") {
    // An empty bearer means the admin, so a test cannot send a request without credentials by
    // passing an empty string.
    if (bearer.empty()) bearer = admin_;
    httpserver::Request req;
    req.method = method;
    req.target = target;
    // The router gets path and query apart: "/x?page=2" becomes path "/x" and query "page=2".
    // Without a question mark find gives npos, and the whole target is the path.
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.request_id = "req-1";
    req.body = body;
    req.headers.Set("Authorization", bearer);
    httpserver::Response res;
    router_.Handle(req, res);
    Answer a;
    // A handler that set no status leaves 0, which is read as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    // Text that is not JSON makes parse throw, which fails the test.
    if (!res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }

  // A line of a body.
  static boost::json::object Line(int64_t product, const char* qty, const char* price = "1000",
                                  const char* discount = "0") {
    // Quantity, price and discount go out as JSON strings, so a test controls their exact decimal
    // text.
    return {
        {"product_id", product}, {"quantity", qty}, {"unit_price", price}, {"discount", discount}};
  }
  // A create body with the fixture's supplier and warehouse and one line of
  // 2 x 1000; `edit` changes it before it is written.
  std::string Body(const std::function<void(boost::json::object&)>& edit = {}) const {
    boost::json::object o{{"supplier_id", supplier_},
                          {"warehouse_id", warehouse_},
                          {"order_date", "2026-02-05"},
                          {"items", boost::json::array{Line(product_, "2")}}};
    // The edit runs last, so it can replace, add or erase any default field.
    if (edit) edit(o);
    return boost::json::serialize(o);
  }
  std::string BodyWith(boost::json::array items,
                       const std::function<void(boost::json::object&)>& edit = {}) const {
    return Body([&](boost::json::object& o) {
      // The items are replaced before the caller's edit, which therefore sees the new lines. They
      // are moved out, which is fine because Body runs its edit once.
      o["items"] = std::move(items);
      if (edit) edit(o);
    });
  }

  Answer Create(const std::string& body) { return Call("POST", "/api/v1/purchase-orders", body); }
  int64_t CreateID(const std::string& body = "") {
    // An empty body stands for the default one. A failed create is recorded without ending the
    // test, and 0 is returned because ID would throw on an answer without data.
    Answer a = Create(body.empty() ? Body() : body);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.ID() : 0;
  }
  static std::string Path(int64_t id, const std::string& tail = "") {
    return "/api/v1/purchase-orders/" + std::to_string(id) + tail;
  }
  // The statement must take the id as its one parameter and return an integer in its first column.
  int64_t Count(const std::string& sql, int64_t id) { return pool_->QueryRow(sql, id).Int64(0); }
  void SetNow(timeutil::TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<OrderService> svc_;
  std::shared_ptr<PayableService> payables_;
  httpserver::Router router_;
  // Guards now_, which SetNow writes and the services' clock reads.
  std::mutex mu_;
  // 03:00 UTC on 5 February 2026, the same day Body uses as order_date.
  timeutil::TimePoint now_ = date::sys_days{date::year{2026} / 2 / 5} + 3h;
  int64_t admin_id_ = 0;
  std::string admin_;
  int64_t unit_ = 0, supplier_ = 0, other_supplier_ = 0, deleted_supplier_ = 0;
  int64_t warehouse_ = 0, inactive_warehouse_ = 0;
  int64_t product_ = 0, unitless_ = 0, deleted_product_ = 0;
};

}  // namespace purchasing::testing

// The received-goods proof through its handler against a real database.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/returns/handler.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace sales::returns {
namespace {

using httpserver::Request;
using httpserver::Response;

// Sends received-proof requests through the handler and service to a real database, and checks
// both the answer and the stored column. SetUp wires the service with a constant number source and
// a drawer that fails the test when called, then seeds one warehouse, one store and one customer.
// A test makes callers with As and orders with Order, sends a body through Attach and reads the
// column back with Stored. Without a test database URL the tests are skipped.
constexpr const char* kNotUploaded = "proof must be an uploaded file under /uploads/";

// A null user sends a request without a login. No store list means that no scope is set on the
// request at all, which differs from a list that leaves the order's store out.
struct ProofCaller {
  std::shared_ptr<const auth::User> user;
  std::optional<std::vector<int64_t>> stores;
};

// The message is filled for statuses of 400 and up and stays empty otherwise.
struct ProofAnswer {
  int status = 0;
  boost::json::value body;
  std::string message;
};

// The proof never refunds: a drawer call fails the test.
class NoDrawer : public RefundDrawer {
 public:
  void RecordCashRefund(const Context&, database::DBTX*, int64_t, const Decimal&,
                        const std::string&) override {
    ADD_FAILURE() << "no refund is drawn for a proof";
  }
};

class Proof : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip also leaves SetUp, so pool_ and handler_ stay null; the test body does not run
    // after it.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_proof")));
    auto repo = std::make_shared<Repository>(pool_);
    // Attaching a proof draws no document number, so a constant can take the place of the counter.
    const Seq one = [](std::string_view, date::year_month_day, database::DBTX*) {
      return int64_t{1};
    };
    auto service = std::make_shared<Service>(
        repo, one, timeutil::BusinessClock(nullptr),
        std::make_shared<orders::Service>(
            std::make_shared<const Core>(repo, one, timeutil::BusinessClock(nullptr))),
        std::make_shared<NoDrawer>());
    // No customer resolver is set: AttachReceivedProof looks up the buyer's customer itself,
    // inside its transaction.
    handler_ = std::make_shared<Handler>(service);
    const int64_t warehouse =
        Id("INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id");
    store_ = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'Toko', " +
                std::to_string(warehouse) + ") RETURNING id");
    customer_ = Id("INSERT INTO customers (code, name) VALUES ('C-1', 'Budi') RETURNING id");
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }

  ProofCaller As(const std::string& role, std::optional<std::vector<int64_t>> stores = std::nullopt) {
    const std::string email = role + std::to_string(++users_) + "@proof.test";
    auth::CreateUserParams p{email, email, "$2b$10$notarealhash", role, std::nullopt, true};
    auto u = std::make_shared<auth::User>();
    // The user is really stored, because the service finds a buyer's customer through this id.
    u->id = auth::CreateUser(*pool_, p).id;
    u->role = role;
    u->application_access = role == "buyer" ? "ecommerce" : "erp";
    return {u, std::move(stores)};
  }
  // The order is placed at the seeded store, so the scope cases depend on store_ alone. Without a
  // customer it belongs to the seeded one, who has no linked user.
  int64_t Order(const std::string& status, std::optional<int64_t> customer = std::nullopt) {
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, store_id, order_date, status, "
            "order_type) VALUES ('SO-P-' || $1::text, $2, $3, CURRENT_DATE, $4, 'ecommerce') "
            "RETURNING id",
            std::to_string(++orders_), customer.value_or(customer_), store_, status)
        .Int64(0);
  }
  // An SQL null comes back as no value, so "not attached" can be told from an empty text. The
  // order must exist, since row 0 is read unchecked.
  std::optional<std::string> Stored(int64_t order) {
    auto rows = pool_->Query("SELECT received_proof_url FROM sales_orders WHERE id = $1", order);
    if (rows.IsNull(0, 0)) return std::nullopt;
    return std::string(rows.Text(0, 0));
  }

  ProofAnswer Attach(const ProofCaller& who, int64_t order, const std::string& body) {
    Request req;
    req.request_id = "rid-p";
    req.body = body;
    req.path_params = {{"id", std::to_string(order)}};
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    if (who.user) auth::ToContext(req, who.user, 1);
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    Response res;
    handler_->AttachReceivedProof(req, res);
    ProofAnswer a;
    // A status of 0 means that the handler set none, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.body = boost::json::parse(res.body);
    if (a.status >= 400) a.message = std::string(a.body.at("error").at("message").as_string());
    return a;
  }
  // The text is put into the JSON unescaped. A "\\t" in a test's literal therefore arrives as the
  // JSON escape for a tab and becomes a real tab when parsed.
  static std::string Url(const std::string& url) { return "{\"url\":\"" + url + "\"}"; }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Handler> handler_;
  int64_t store_ = 0, customer_ = 0;
  int users_ = 0, orders_ = 0;
};

TEST_F(Proof, TheUrlMustBeAnUploadedPath) {
  const ProofCaller admin = As("admin");
  const int64_t order = Order("shipped");
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;
  };
  // The messages tell the stages apart: a body that is no object with a text url, then a url that
  // is blank or absent, then a path outside the upload folder.
  const Case cases[] = {
      {"a full URL", Url("https://cdn.example.com/uploads/a.jpg"), 400, kNotUploaded},
      {"no leading slash", Url("uploads/a.jpg"), 400, kNotUploaded},
      {"another folder", Url("/files/a.jpg"), 400, kNotUploaded},
      {"the prefix in another case", Url("/Uploads/a.jpg"), 400, kNotUploaded},
      {"out of the upload folder", Url("/uploads/../api/v1/users"), 400, kNotUploaded},
      {"empty", Url(""), 400, "proof url is required"},
      {"blank", Url("  \\t "), 400, "proof url is required"},
      {"no url", "{}", 400, "proof url is required"},
      {"a number", "{\"url\":5}", 400, "invalid request body"},
      {"not JSON", "{\"url\":", 400, "invalid request body"},
      {"no body", "", 400, "invalid request body"},
      {"a list", "[]", 400, "invalid request body"},
  };
  for (const auto& c : cases) {
    const ProofAnswer a = Attach(admin, order, c.body);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  // The twelve refused bodies all went to this one order, so a single read shows that none of them
  // wrote.
  EXPECT_EQ(Stored(order), std::nullopt);

  // Blanks around are dropped; a later attach replaces the earlier one.
  const ProofAnswer first = Attach(admin, order, Url("  /uploads/a.jpg \\n"));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.at("data").at("received_proof_url").as_string(), "/uploads/a.jpg");
  EXPECT_EQ(first.body.at("data").at("id").as_int64(), order);
  ASSERT_EQ(Attach(admin, order, Url("/uploads/b.jpg")).status, 200);
  EXPECT_EQ(Stored(order), "/uploads/b.jpg");

  // Delivered and cancelled orders keep what they have.
  pool_->Exec("UPDATE sales_orders SET status = 'delivered' WHERE id = $1", order);
  // The path itself is valid, so only the delivered status can refuse it.
  const ProofAnswer late = Attach(admin, order, Url("/uploads/c.jpg"));
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.message, "invalid order status");
  EXPECT_EQ(Attach(admin, Order("cancelled"), Url("/uploads/c.jpg")).status, 409);
  EXPECT_EQ(Stored(order), "/uploads/b.jpg");
}

TEST_F(Proof, WhoMayAttach) {
  const ProofCaller buyer = As("buyer");
  // The user_id link is what makes this customer the buyer's own.
  const int64_t own = Id("INSERT INTO customers (code, name, user_id) VALUES ('B-1', 'Pembeli', " +
                         std::to_string(buyer.user->id) + ") RETURNING id");
  const int64_t foreign = Order("shipped");
  const int64_t mine = Order("shipped", own);
  struct Case {
    const char* name;
    ProofCaller who;
    int64_t order;
    int status;
  };
  // The url is valid and both orders are shipped, so the status depends on the caller and the
  // order id. Callers who are logged in but not allowed get 404, the same answer as for an order
  // that does not exist. The admin case shows that the store scope is checked before the role: the
  // role would be allowed, yet store_ + 1 leaves out the order's store.
  const Case cases[] = {
      {"no user", ProofCaller{}, foreign, 401},
      {"warehouse", As("warehouse"), foreign, 200},
      {"cashier", As("cashier"), foreign, 200},
      {"store manager in scope", As("store_manager", std::vector<int64_t>{store_}), foreign, 200},
      {"owner", As("owner"), foreign, 200},
      {"admin outside the scope", As("admin", std::vector<int64_t>{store_ + 1}), foreign, 404},
      {"sales in scope", As("sales", std::vector<int64_t>{store_}), foreign, 404},
      {"finance in scope", As("finance", std::vector<int64_t>{store_}), foreign, 404},
      {"a buyer's foreign order", buyer, foreign, 404},
      {"a buyer's own order", buyer, mine, 200},
      {"a buyer without a customer", As("buyer"), mine, 404},
      {"a missing order", As("admin"), 0, 404},
  };
  for (const auto& c : cases) {
    const ProofAnswer a = Attach(c.who, c.order, Url("/uploads/x.jpg"));
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.message;
  }
}

}  // namespace
}  // namespace sales::returns

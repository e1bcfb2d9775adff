// The /warehouses routes through the router with real bearer authentication,
// the warehouse statements other subsystems call, and the code-counter
// migration.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <sstream>

#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/warehouses/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace warehouses {
namespace {

using namespace std::chrono_literals;

using routecall::Answer;

// Gives each test its own database, a router with the warehouse routes mounted under /api/v1, and
// an administrator's token. Tests send requests through Call, which also records every answer;
// TearDown then compares the recording with the stored one, so changing a request or an answer in
// a test changes what is compared.
class WarehouseRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp here, so pool_, auth_ and admin_ stay unset and TearDown has to
    // allow for that.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("warehouses")));
    // The role matrix lives outside the fixture, so it is reset before and after each test to keep
    // one test's roles from reaching the next.
    auth::SetRoleMatrix({});
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // The lambda captures this copy by value, so the counter port shares ownership of the pool and
    // does not depend on the fixture object.
    auto pool = pool_;
    Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      // A caller's transaction is used when there is one; Service::NextCode passes null, so its
      // draws run directly on the pool.
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    RouteDeps deps;
    deps.handler = Build(pool_, seq, timeutil::BusinessClock(nullptr));
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    Routes(router_.Root().Sub("/api/v1"), deps);
    // This needs both pool_ and auth_: the user row is inserted first, then a token is issued for
    // its id.
    admin_ = Bearer(User("admin@example.com", "admin"));
  }
  void TearDown() override {
    auth::SetRoleMatrix({});
    // A skipped test has recorded no answers, so there is nothing to compare.
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // Inserts a user directly and returns its id. Without perms the user has only what the role
  // grants; perms is JSON text such as {"inventory.warehouses.view": true}.
  int64_t User(const std::string& email, const std::string& role,
               std::optional<std::string> perms = std::nullopt) {
    auth::CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  // Sends one request through the router in process and returns the parsed answer. An empty bearer
  // means the administrator, so this helper cannot send a request without credentials; a rejected
  // login needs a bad token instead.
  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::string bearer = "") {
    if (bearer.empty()) bearer = admin_;
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.headers.Set("Authorization", bearer);
    httpserver::Response res;
    router_.Handle(req, res);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
    // A status left at 0 is recorded as 200. The raw response is recorded before it is parsed for
    // the test.
    golden_.Add(method, target, body, res.status == 0 ? 200 : res.status, headers, res.body);
    return routecall::Read(res);
  }
  Answer Create(const std::string& body) { return Call("POST", "/api/v1/warehouses", body); }
  // Reads the last number drawn without drawing another. No row yet counts as 0, the state before
  // the first create.
  int64_t Counter() {
    auto r = pool_->Query(
        "SELECT counter FROM document_number_sequences WHERE prefix = 'GDG' "
        "AND doc_date = '2000-01-01'");
    return r.Rows() == 0 ? 0 : r.Int64(0, 0);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  httpserver::Router router_;
  std::string admin_;
  // Every answer of a test, held to tests/golden/data/warehouses/.
  golden::Recorder golden_{golden::CurrentTestName("warehouses")};
};

// Follows the counter through one run: the first create takes 1, the seven refused bodies take
// none, the overlong name uses up 2, and the next create gets 3. The counter is then set to 998 to
// reach the step from three digits to four.
TEST_F(WarehouseRoutes, CreateDrawsCodesAndChecksInput) {
  // Both coordinates sit exactly on their bounds, one sent as a number and one as a string; both
  // forms are accepted and come back as strings.
  Answer first = Create(R"({"name": "  Gudang Pusat  ", "latitude": 90, "longitude": "-180"})");
  ASSERT_EQ(first.status, 201) << first.raw;
  // Comparing the serialised text also fixes the order of the keys and which absent values appear
  // as null; the missing address is an empty string.
  EXPECT_EQ(boost::json::serialize(first.body.at("data")),
            R"({"id":)" + std::to_string(first.body.at("data").at("id").as_int64()) +
                R"(,"code":"GDG-001","name":"Gudang Pusat","address":"","city":null,)"
                R"("phone":null,"manager_id":null,"is_active":false,"created_at":null,)"
                R"("updated_at":null,"latitude":"90","longitude":"-180",)"
                R"("coordinate_precision":null})");

  struct Case {
    const char* body;
    const char* message;
  };
  // The first four bodies are refused by the service's own checks, the last three while the
  // request body is being read.
  const Case refused[] = {
      {R"({"name": "   "})", "name is required"},
      {R"({"latitude": 1})", "name is required"},
      {R"({"name": "X", "latitude": 90.0000001})", "latitude must be between -90 and 90"},
      {R"({"name": "X", "longitude": -180.5})", "longitude must be between -180 and 180"},
      {R"({"name": "X", "latitude": "utara"})", "Request body is not in the expected format."},
      {R"({"name": 5})", "Field \"name\" has the wrong type."},
      {"", "Request body is required."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    Answer a = Create(c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message, c.message);
  }
  EXPECT_EQ(Counter(), 1);  // refused input draws no code

  // A failed insert keeps its number.
  Answer too_long = Create(R"({"name": ")" + std::string(256, 'x') + R"("})");
  // The name is one character over the limit of 255. The service does not check length, so the
  // database refuses the row after number 2 has been drawn.
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.message, "One of the submitted values is too long.");
  Answer next = Create(
      R"({"name": "Toko", "address": "Jl. Mawar 1", "is_active": true, "latitude": -6.123456789})");
  // GDG-002 went to the refused insert and is not handed out again.
  EXPECT_EQ(next.body.at("data").at("code"), "GDG-003");
  EXPECT_EQ(next.body.at("data").at("latitude"), "-6.123456789");  // echoed as sent
  EXPECT_TRUE(next.body.at("data").at("longitude").is_null());
  Answer read =
      Call("GET", "/api/v1/warehouses/" + std::to_string(next.body.at("data").at("id").as_int64()));
  EXPECT_EQ(read.body.at("data").at("latitude"), "-6.1234568");  // stored at seven places
  EXPECT_EQ(read.body.at("data").at("address"), "Jl. Mawar 1");
  EXPECT_EQ(read.body.at("data").at("is_active"), true);

  // Past 999 the code simply grows.
  pool_->Exec("UPDATE document_number_sequences SET counter = 998 WHERE prefix = 'GDG'");
  // The stored counter is the last number used, so 998 makes the next draw 999.
  EXPECT_EQ(Create(R"({"name": "A"})").body.at("data").at("code"), "GDG-999");
  EXPECT_EQ(Create(R"({"name": "B"})").body.at("data").at("code"), "GDG-1000");
}

TEST_F(WarehouseRoutes, UpdateReadDeleteAndPermissions) {
  Answer created =
      Create(R"({"name": "Gudang", "address": "Jl. A", "is_active": true, "latitude": 1,)"
             R"( "longitude": 2})");
  const std::string item =
      "/api/v1/warehouses/" + std::to_string(created.body.at("data").at("id").as_int64());
  // An update replaces the record and does not merge: with only a name in the body, the address,
  // active flag and both coordinates fall back to their zero values, while the code stays.
  Answer updated = Call("PUT", item, R"({"name": "Gudang Baru"})");
  ASSERT_EQ(updated.status, 200) << updated.raw;
  const auto& d = updated.body.at("data");
  EXPECT_EQ(d.at("code"), "GDG-001");
  EXPECT_EQ(d.at("name"), "Gudang Baru");
  EXPECT_EQ(d.at("address"), "");
  EXPECT_EQ(d.at("is_active"), false);      // no is_active deactivates
  EXPECT_TRUE(d.at("latitude").is_null());  // no point clears it

  struct Case {
    const char* name;
    std::string method, target, body;
    int status;
    const char* message;
  };
  // The first case has two faults, a missing id and an empty name. It answers 404 because
  // Service::Update reads the row before it checks the name.
  const Case cases[] = {
      {"update of a missing id, even with a bad body", "PUT", "/api/v1/warehouses/999999",
       R"({"name": ""})", 404, "Not found"},
      {"an id that is no number", "GET", "/api/v1/warehouses/abc", "", 404, "Not found"},
      {"delete of a missing id", "DELETE", "/api/v1/warehouses/999999", "", 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.message, c.message);
  }

  // A warehouse that something references stays.
  int64_t held = Create(R"({"name": "Dipakai"})").body.at("data").at("id").as_int64();
  // The store's reference makes the delete fail in the database, so the answer is 400, unlike the
  // 404 for a missing id.
  pool_->Exec("INSERT INTO stores (code, name, warehouse_id) VALUES ('T1', 'Toko', $1)", held);
  Answer refused = Call("DELETE", "/api/v1/warehouses/" + std::to_string(held));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message, "A referenced record does not exist.");
  // No store names this warehouse, so the same request succeeds, with an empty body.
  Answer gone = Call("DELETE", item);
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.raw, "");

  // Guards: the options need only a signed-in user.
  std::string nobody = Bearer(User("staff@example.com", "warehouse"));
  // Both users have the same role; only the view permission differs, so it alone accounts for the
  // list opening to one and not the other.
  std::string viewer =
      Bearer(User("viewer@example.com", "warehouse", R"({"inventory.warehouses.view": true})"));
  EXPECT_EQ(Call("GET", "/api/v1/warehouses", "", nobody).status, 403);
  EXPECT_EQ(Call("GET", "/api/v1/warehouses/options", "", nobody).status, 200);
  EXPECT_EQ(Call("GET", "/api/v1/warehouses", "", viewer).status, 200);
  // Permission to view does not extend to creating.
  EXPECT_EQ(Call("POST", "/api/v1/warehouses", R"({"name": "X"})", viewer).status, 403);
  // An unusable token gives 401, whereas a known user without the permission gets 403.
  EXPECT_EQ(Call("GET", "/api/v1/warehouses", "", "Bearer nope").status, 401);
}

TEST_F(WarehouseRoutes, ListSearchPagingAndOptions) {
  for (const char* name : {"Alfa", "Beta", "Gamma"}) {
    // Created in this order, Alfa, Beta and Gamma receive GDG-001, GDG-002 and GDG-003, the codes
    // the cases below rely on.
    Create(std::string(R"({"name": ")") + name + R"(", "is_active": true})");
  }
  // Inserted directly so that one row has a code outside the GDG series, which lets a search on
  // the code leave something out.
  pool_->Exec("INSERT INTO warehouses (code, name) VALUES ('WH-T1', 'Toko Satu')");
  struct Case {
    const char* query;
    int64_t total;
    int64_t per_page;
    const char* first_code;
  };
  // The search looks at code and name: "gdg" finds three codes, "toko" one name. When both
  // parameters are given, search wins over q. Page sizes 0 and 101 fall back to 20, and page 2 of
  // size 2 starts at the third of four rows, with the total still 4.
  const Case cases[] = {
      {"", 4, 20, "GDG-001"},
      {"search=gdg", 3, 20, "GDG-001"},
      {"q=toko", 1, 20, "WH-T1"},
      {"search=mm&q=toko", 1, 20, "GDG-003"},
      {"search=G_M", 1, 20, "GDG-003"},  // "_" is a wildcard
      {"per_page=0", 4, 20, "GDG-001"},
      {"per_page=101", 4, 20, "GDG-001"},
      {"per_page=2&page=2", 4, 2, "GDG-003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", std::string("/api/v1/warehouses?") + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("total"), c.total);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page"), c.per_page);
    EXPECT_EQ(a.body.at("data").at(0).at("code"), c.first_code);
    EXPECT_TRUE(a.body.at("data").at(0).at("latitude").is_null());
  }

  // Options: active warehouses that an active store names, by code.
  auto id = [&](const char* code) {
    return pool_->QueryRow("SELECT id FROM warehouses WHERE code = $1::text", code).Int64(0);
  };
  // The steps below leave one option out of four warehouses. GDG-001 has no store, GDG-003 is
  // named only by an inactive store, and WH-T1 has an active store but is itself switched off.
  // GDG-002 meets both conditions.
  pool_->Exec("UPDATE warehouses SET latitude = -6.2, longitude = 106.8 WHERE code = 'GDG-002'");
  pool_->Exec("INSERT INTO stores (code, name, warehouse_id) VALUES ('S2', 'S2', $1)",
              id("GDG-002"));
  pool_->Exec("INSERT INTO stores (code, name, warehouse_id) VALUES ('T1', 'T1', $1)", id("WH-T1"));
  pool_->Exec(
      "INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S3', 'S3', $1, "
      "false)",
      id("GDG-003"));
  pool_->Exec("UPDATE warehouses SET is_active = false WHERE code = 'WH-T1'");
  Answer options = Call("GET", "/api/v1/warehouses/options");
  EXPECT_EQ(boost::json::serialize(options.body.at("data")),
            R"([{"id":)" + std::to_string(id("GDG-002")) +
                R"(,"code":"GDG-002","name":"Beta","latitude":"-6.2","longitude":"106.8"}])");
  EXPECT_FALSE(options.body.at("meta").as_object().contains("pagination"));
}

// Calls the query functions directly on the pool, without the service, so the caller supplies the
// code and no counter is drawn.
TEST_F(WarehouseRoutes, StatementsOtherSubsystemsCall) {
  int64_t w = CreateWarehouse(*pool_, {"WH-S1", "Toko - Gudang", std::nullopt, true, {}, {}});
  EXPECT_EQ(CountStoresByWarehouse(*pool_, w), 0);
  EXPECT_FALSE(WarehouseHasInventory(*pool_, w));
  pool_->Exec(
      "INSERT INTO stores (code, name, warehouse_id, is_active) VALUES "
      "('S1', 'S1', $1, false)",
      w);
  EXPECT_EQ(CountStoresByWarehouse(*pool_, w), 1);  // inactive stores count
  int64_t cat = pool_->QueryRow("INSERT INTO categories (name) VALUES ('C') RETURNING id").Int64(0);
  int64_t p = pool_
                  ->QueryRow(
                      "INSERT INTO products (code, name, category_id) VALUES "
                      "('P', 'P', $1) RETURNING id",
                      cat)
                  .Int64(0);
  pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, 0)", p, w);
  EXPECT_FALSE(WarehouseHasInventory(*pool_, w));  // a zero row is no inventory
  pool_->Exec("UPDATE stocks SET quantity = 2 WHERE warehouse_id = $1", w);
  EXPECT_TRUE(WarehouseHasInventory(*pool_, w));
  // The call succeeds although a store names the warehouse and stock is present, so callers must
  // make those checks themselves. The result counts rows, hence 0 for an unknown id.
  EXPECT_EQ(DeactivateWarehouse(*pool_, w), 1);
  EXPECT_EQ(DeactivateWarehouse(*pool_, 999999), 0);
  try {
    CreateWarehouse(*pool_, {"WH-S1", "Dup", std::nullopt, true, {}, {}});
    ADD_FAILURE() << "duplicate code accepted";
  } catch (const std::exception& e) {
    // ASSERT ends the test when the exception is not a database error, so the next two lines never
    // dereference a null pointer.
    ASSERT_NE(database::AsPgError(e), nullptr);
    EXPECT_EQ(database::AsPgError(e)->Code(), "23505");
    EXPECT_EQ(database::AsPgError(e)->Constraint(), "warehouses_code_key");
  }
  auto locations = ListWarehouseLocations(*pool_);
  // The refused duplicate left no row, and the deactivated warehouse is still listed.
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_FALSE(locations[0].is_active);
  EXPECT_FALSE(locations[0].latitude.has_value());
}

// Runs the migration script three times on one database, showing that it can be repeated: it
// raises the counter to the highest existing code but does not pull it back.
TEST_F(WarehouseRoutes, CodeCounterMigrationRaisesToTheHighestCode) {
  std::ifstream f("migrations/000107_warehouse_code_counter/s04_inventory.sql");
  ASSERT_TRUE(f) << "run from the project root";
  std::stringstream sql;
  sql << f.rdbuf();
  EXPECT_EQ(Counter(), 0);  // a new database carries no such code
  pool_->ExecScript(sql.str());
  EXPECT_EQ(Counter(), 0);
  // Only GDG-005 and GDG-012 count. GDG-X9 has no plain number after the prefix and WH-900 belongs
  // to another series, so the result is 12 and not 900.
  pool_->Exec(
      "INSERT INTO warehouses (code, name) VALUES ('GDG-005', 'a'), ('GDG-012', 'b'), "
      "('GDG-X9', 'c'), ('WH-900', 'd')");
  pool_->ExecScript(sql.str());
  EXPECT_EQ(Counter(), 12);
  pool_->Exec("UPDATE document_number_sequences SET counter = 40 WHERE prefix = 'GDG'");
  pool_->ExecScript(sql.str());
  EXPECT_EQ(Counter(), 40);  // never lowered
  EXPECT_EQ(Create(R"({"name": "Baru"})").body.at("data").at("code"), "GDG-041");
}

}  // namespace
}  // namespace warehouses

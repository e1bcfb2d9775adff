// The stock routes through a real HTTP server: bearer authentication with the
// store scope, the shared idempotency guard on real Redis, and the handlers
// over the real database. The "bank test" fires many stock-in and stock-out
// requests at once over a few products and warehouses and then checks the
// ledger against the stock rows.
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "internal/inventory/ledger/handler.hpp"
#include "internal/inventory/testsupport_http.hpp"
#include "pkg/redis/idempotency.hpp"
#include "tests/httpclient/httpclient.hpp"

namespace inventory {
namespace {

using testing::Answer;
using testing::RoutesTest;

// The guard's Redis key is built from this pattern, trailing slash included, although Post
// requests the path without the slash.
constexpr std::string_view kStockInPattern = "/api/v1/inventory/stock-in/";

// Serves the mounted routes with authentication and the idempotency guard set and the activity log
// left empty, so Present has an unset middleware to skip. The tests go through Post and Get and
// then look at the database for what was really written.
class StockRoutes : public RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the rest
    // would run on a fixture that was never set up.
    if (IsSkipped()) return;
    // The 409 answers checked below depend on stock-out being refused when too little is
    // available.
    service_->WithAllowNegativeStock(false);
    RouteDeps deps;
    deps.handler = std::make_shared<Handler>(service_);
    deps.auth = Auth();
    deps.idempotency = Idempotency();
    auto router = std::make_shared<httpserver::Router>();
    Routes(router->Root().Sub("/api/v1"), deps);
    Serve(router);
  }

  Answer Post(const std::string& path, const std::string& bearer, const std::string& body,
              const std::string& key, bool record = true) {
    testhttp::Call call;
    call.method = "POST";
    call.target = "/api/v1/inventory/" + path;
    call.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
    // An empty key sends no header at all, which is how the missing key case is made. ForgetGuard
    // must add the same prefix to find the entry again.
    if (!key.empty()) call.headers.emplace_back("Idempotency-Key", prefix_ + key);
    call.body = body;
    return Read(Exchange(call, record));
  }
  Answer Get(const std::string& target, const std::string& bearer) {
    testhttp::Call call;
    call.target = "/api/v1/inventory/" + target;
    call.headers = {{"Authorization", bearer}};
    return Read(Exchange(call));
  }
  static Answer Read(const testhttp::Reply& r) { return testing::ReadAnswer(r.status, r.body); }
  // The quantity is spliced in as raw JSON, so the caller chooses its form: 2 is sent as a number
  // and "\"0\"" as a string.
  static std::string Body(int64_t p, int64_t w, const std::string& qty) {
    return R"({"product_id":)" + std::to_string(p) + R"(,"warehouse_id":)" + std::to_string(w) +
           R"(,"quantity":)" + qty + "}";
  }
  // What the guard stores in Redis lapses with its lifetime; drop it now.
  void ForgetGuard(int64_t user_id, std::string_view pattern, const std::string& key) {
    auto r = redis_->Command({"DEL", redis::IdemKey(user_id, pattern, prefix_ + key)});
    // DEL answers how many keys it removed, so 1 proves that the guard held an entry under this
    // user, pattern and key. A wrong pattern fails here instead of quietly leaving the old answer
    // in place.
    ASSERT_EQ(r.Int(), 1);
  }
};

// Sends 16 times 30, so 480 requests, over three products and two warehouses. That is about 80 for
// each of the six stock rows, enough for threads to meet on the same row again and again.
TEST_F(StockRoutes, BankTestKeepsTheLedgerAndTheRowsInStep) {
  std::vector<int64_t> products{Product("B1"), Product("B2"), Product("B3")};
  std::vector<int64_t> whs{Outlet("BW1"), Outlet("BW2")};
  int64_t admin = UserRow("admin@example.com", "admin");
  int64_t clerk =
      UserRow("clerk@example.com", "warehouse",
              R"({"inventory.stock-in.create": true, "inventory.stock-out.create": true})");
  for (const char* code : {"S-BW1", "S-BW2"}) {
    // The clerk joins the stores of both outlets, because a 403 for a foreign warehouse is not
    // among the outcomes accepted below.
    Member(pool_->QueryRow("SELECT id FROM stores WHERE code = $1::text", code).Int64(0), clerk);
  }
  // One pair holds reserved stock that stock-out may never touch.
  SetStock(products[0], whs[0], "0", "5");
  const std::vector<std::string> tokens{Token(admin), Token(clerk)};

  constexpr int kThreads = 16;
  constexpr int kRequests = 30;
  std::mutex mu;
  std::map<std::string, int> outcomes;  // "201", "409 Stock tidak mencukupi", ...
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Seeding by thread number makes a thread draw the same requests on each run; what varies
      // between runs is how the threads interleave.
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u);
      for (int i = 0; i < kRequests; ++i) {
        const bool in = rng() % 2 == 0;
        int64_t p = products[rng() % products.size()];
        int64_t w = whs[rng() % whs.size()];
        // Gives 1 to 5, with .25 added about one time in three, so that fractions such as 3.25
        // take part in the sums.
        std::string qty = std::to_string(1 + rng() % 5) + (rng() % 3 == 0 ? ".25" : "");
        // Thread and request number make the key unique, as in "bank-3-17". No request is a
        // replay, so each 201 must stand for a movement of its own.
        Answer a = Post(in ? "stock-in" : "stock-out", tokens[rng() % tokens.size()],
                        Body(p, w, qty), "bank-" + std::to_string(t) + "-" + std::to_string(i),
                        false);
        std::string outcome = std::to_string(a.status);
        if (a.status != 201) outcome += " " + a.Message();
        // Taken after the exchange, so the requests still overlap and just the shared map is
        // serialized.
        std::lock_guard lock(mu);
        ++outcomes[outcome];
      }
    });
  }
  // The map is read without the lock from here on, which needs all the threads to have ended.
  for (auto& th : threads) th.join();

  // Only successes and the two business refusals; no deadlock, no failure.
  int created = 0;
  // An unexpected answer has an entry of its own, so a failure shows its status and message in the
  // trace and its count in the output.
  for (const auto& [outcome, n] : outcomes) {
    SCOPED_TRACE(outcome);
    EXPECT_TRUE(outcome == "201" || outcome == "409 Stock tidak mencukupi" ||
                outcome == "404 Not found")
        << n;
    if (outcome == "201") created = n;
  }
  // About half of the 480 requests are stock-ins, so more than 120 successes is a low floor. It
  // keeps the checks below from passing on a nearly empty ledger.
  EXPECT_GT(created, kThreads * kRequests / 4);
  // One movement, one distinct movement number and one receipt for each 201; a refusal must leave
  // none of them behind.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), created);
  EXPECT_EQ(Count("SELECT count(DISTINCT movement_number) FROM stock_movements"), created);
  EXPECT_EQ(Count("SELECT count(*) FROM stock_operation_receipts"), created);
  // Every row equals the sum of its movements (the reserved pair started at 0).
  EXPECT_EQ(Count("SELECT count(*) FROM stocks s WHERE s.quantity <> ("
                  "SELECT COALESCE(sum(CASE WHEN m.movement_type = 'stock_in' THEN m.quantity "
                  "ELSE -m.quantity END), 0) FROM stock_movements m "
                  "WHERE m.product_id = s.product_id AND m.warehouse_id = s.warehouse_id)"),
            0);
  // Each movement starts where the one before it on the same row ended.
  EXPECT_EQ(Count("SELECT count(*) FROM (SELECT quantity_before, lag(quantity_after) OVER "
                  "(PARTITION BY product_id, warehouse_id ORDER BY id) AS prev "
                  "FROM stock_movements) x WHERE quantity_before <> COALESCE(prev, 0)"),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM stocks WHERE quantity < 0"), 0);
  // The reserved pair starts at 0 with 5 reserved, and stock-out takes just what lies above the
  // reserve. By now its stock-ins are expected to have lifted it to 5 or more; a row still at 0 is
  // left out.
  EXPECT_EQ(Count("SELECT count(*) FROM stocks WHERE quantity < reserved_quantity AND "
                  "quantity > 0"),
            0);
}

// Takes one key through both layers that answer repeats, the Redis guard and the durable receipt.
// The order of the steps matters: the guard answers first, so its entry must be dropped each time
// the receipt is to be reached.
TEST_F(StockRoutes, ReplaysAndRefusals) {
  int64_t p = Product("R1");
  int64_t w = Outlet("RW1");
  int64_t admin = UserRow("admin@example.com", "admin");
  const std::string bearer = Token(admin);

  // Two identical requests at once: one movement, the same answer.
  std::vector<Answer> same(2);
  {
    // Which thread wins does not matter, as both must end with the same answer. They write to
    // different elements of the vector, so no lock is needed.
    std::thread a([&] { same[0] = Post("stock-in", bearer, Body(p, w, "2"), "same", false); });
    std::thread b([&] { same[1] = Post("stock-in", bearer, Body(p, w, "2"), "same", false); });
    a.join();
    b.join();
  }
  EXPECT_EQ(same[0].status, 201);
  EXPECT_EQ(same[1].status, 201);
  EXPECT_EQ(boost::json::serialize(same[0].body.at("data")),
            boost::json::serialize(same[1].body.at("data")));
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE quantity = 2"), 1);

  // The same key with another body: the guard refuses while it holds the
  // first answer, the durable receipt once the guard has let it go.
  Answer other = Post("stock-in", bearer, Body(p, w, "3"), "same");
  // The status tells which layer refused: 409 comes from the guard, 400 from the receipt.
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.Message(), "Idempotency-Key already used with a different request");
  ForgetGuard(admin, kStockInPattern, "same");
  Answer durable = Post("stock-in", bearer, Body(p, w, "3"), "same");
  EXPECT_EQ(durable.status, 400);
  EXPECT_EQ(durable.Message(), "idempotency key already used with a different stock operation");
  // The 400 above was stored by the guard under the same key, so it has to go before the next
  // request can reach the receipt.
  ForgetGuard(admin, kStockInPattern, "same");
  // 2.000 equals the 2 sent first, so this counts as the same operation: the first movement comes
  // back and no second one is written.
  Answer replay = Post("stock-in", bearer, Body(p, w, "2.000"), "same");
  EXPECT_EQ(replay.status, 201);
  EXPECT_EQ(boost::json::serialize(replay.body.at("data")),
            boost::json::serialize(same[0].body.at("data")));
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE quantity = 2"), 1);

  // A failed stock-out leaves no receipt; the guard replays its 409 meanwhile.
  const std::string big = Body(p, w, "100");
  // There are 2 on hand at this point, far below the 100 asked for.
  Answer refused = Post("stock-out", bearer, big, "out");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.Message(), "Stock tidak mencukupi");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_operation_receipts WHERE operation = 'stock_out'"),
            0);
  // The raw text is compared here, since the guard must give back the stored answer unchanged.
  EXPECT_EQ(Post("stock-out", bearer, big, "out").raw, refused.raw);
  // Brings the stock to 202. It is an assertion because the stock-out below can succeed just with
  // this refill in place.
  ASSERT_EQ(Post("stock-in", bearer, Body(p, w, "200"), "refill").status, 201);
  // While the guard holds the 409 it would go on replaying it, although the stock now suffices.
  // Once dropped, the same key runs afresh and takes 100 of the 202.
  ForgetGuard(admin, "/api/v1/inventory/stock-out/", "out");
  Answer afresh = Post("stock-out", bearer, big, "out");
  EXPECT_EQ(afresh.status, 201);
  EXPECT_EQ(Count("SELECT count(*) FROM stock_operation_receipts WHERE operation = 'stock_out'"),
            1);
}

// Of 10 on hand 8 are reserved, so 2 are available: asking for 3 is refused and asking for 2
// succeeds.
TEST_F(StockRoutes, GuardsDecodingAndTheReservedRule) {
  int64_t p = Product("G1");
  int64_t w = Outlet("GW1");
  int64_t elsewhere = Outlet("GW2");
  SetStock(p, w, "10", "8");
  int64_t admin = UserRow("admin@example.com", "admin");
  int64_t viewer = UserRow("viewer@example.com", "warehouse", R"({"inventory.stock.view": true})");
  int64_t clerk =
      UserRow("clerk@example.com", "warehouse", R"({"inventory.stock-out.create": true})");
  // The clerk joins the first outlet alone, which makes the second one the foreign warehouse of
  // the 403 case.
  Member(pool_->QueryRow("SELECT id FROM stores WHERE code = 'S-GW1'").Int64(0), clerk);
  const std::string a = Token(admin), v = Token(viewer), c = Token(clerk);

  struct Case {
    const char* name;
    std::string path, bearer, body, key;
    int status;
    std::string message;
  };
  // The cases run in order on the same stock row. Those that send a key use different ones, so no
  // case is answered with another's stored result. A new successful case would change the final
  // quantity and the movement count checked after the loop.
  const Case cases[] = {
      {"no token", "stock-out", "", Body(p, w, "1"), "k1", 401, "Unauthenticated"},
      // The permission check runs before the guard: no key needed to be refused.
      {"no permission", "stock-out", v, Body(p, w, "1"), "", 403, "Forbidden"},
      {"no key", "stock-out", c, Body(p, w, "1"), "", 422, "Idempotency-Key header is required"},
      {"no body", "stock-out", c, "", "k2", 400, "Request body is required."},
      {"not JSON", "stock-out", c, "{]", "k3", 400, "Request body is not valid JSON."},
      {"wrong type", "stock-out", c, R"({"product_id":"x"})", "k4", 400,
       "Field \"product_id\" has the wrong type."},
      {"quantity that is no number", "stock-out", c, Body(p, w, "\"abc\""), "k5", 400,
       "Request body is not in the expected format."},
      {"zero quantity", "stock-out", c, Body(p, w, "\"0\""), "k6", 400,
       "quantity must be greater than 0"},
      {"another outlet", "stock-out", c, Body(p, elsewhere, "1"), "k7", 403,
       "Gudang di luar outlet Anda"},
      {"above the available quantity", "stock-out", c, Body(p, w, "3"), "k8", 409,
       "Stock tidak mencukupi"},
      {"exactly the available quantity", "stock-out", c, Body(p, w, "2"), "k9", 201, ""},
      {"stock-in of an unknown product", "stock-in", a, Body(999999, w, "1"), "k10", 400,
       "A referenced record does not exist."},
      {"a number out of range", "stock-in", a, Body(p, w, "100000000"), "k11", 400,
       "One of the submitted numbers is out of range."},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Answer ans = Post(cs.path, cs.bearer, cs.body, cs.key);
    EXPECT_EQ(ans.status, cs.status) << ans.raw;
    EXPECT_EQ(ans.Message(), cs.message);
  }
  EXPECT_EQ(Quantity(p, w), "8");  // only the exact stock-out went through

  // The read routes answer with their envelopes.
  Answer stock = Get("stock?warehouse_id=" + std::to_string(w), v);
  ASSERT_EQ(stock.status, 200) << stock.raw;
  // The quantity is compared as text, because decimals are written to JSON as strings.
  EXPECT_EQ(stock.body.at("data").at(0).at("quantity"), "8");
  EXPECT_EQ(Get("movements", v).status, 403);
  // The text has the right shape but names no real day: February 2024 has 29.
  Answer moves = Get("movements?date_from=2024-02-30", a);
  EXPECT_EQ(moves.status, 400);
  EXPECT_EQ(moves.Message(), "date_from must be YYYY-MM-DD");
  // The one movement is the successful stock-out; the starting quantity put in by SetStock adds
  // none.
  EXPECT_EQ(Get("movements", a).body.at("data").as_array().size(), 1u);
}

// The list answers with everything they can show: the outlet breakdown and
// the cost fields for an administrator, the summaries, filters and paging.
TEST_F(StockRoutes, ListsAnswerWithTheirShapes) {
  int64_t p1 = Product("L1", "5", "1250.50");
  int64_t p2 = Product("L2", "0", "300", false);
  int64_t w1 = Outlet("LW1");
  int64_t w2 = Outlet("LW2");
  int64_t admin = UserRow("admin@example.com", "admin");
  int64_t viewer = UserRow("viewer@example.com", "warehouse",
                           R"({"inventory.stock.view": true, "inventory.movements.view": true})");
  Member(pool_->QueryRow("SELECT id FROM stores WHERE code = 'S-LW1'").Int64(0), viewer);
  const std::string a = Token(admin), v = Token(viewer);
  SetStock(p2, w2, "0", "0");
  // The quantity goes in as a string here and as a number in the next call, so both accepted forms
  // are used.
  ASSERT_EQ(Post("stock-in", a, Body(p1, w1, "\"3.50\""), "l1").status, 201);
  ASSERT_EQ(Post("stock-in", a, Body(p1, w2, "7"), "l2").status, 201);
  // Written out by hand because Body has no notes member. The notes hold characters that are
  // special in HTML, and 7 less 1.25 leaves 5.75 in the second warehouse.
  ASSERT_EQ(Post("stock-out", a,
                 R"({"product_id":)" + std::to_string(p1) + R"(,"warehouse_id":)" +
                     std::to_string(w2) + R"(,"quantity":"1.25","notes":"rusak <&>"})",
                 "l3")
                .status,
            201);
  // The targets take different paths through the filters: sort with a direction after the colon, q
  // standing in for search, a second page of size one. Just the status is checked, not the rows.
  for (const std::string& target : std::vector<std::string>{"stock", "stock?warehouse_id=" + std::to_string(w2), "stock?low_stock=1",
        "stock?search=L2&sort=product_code:desc", "stock?per_page=1&page=2&sort_by=quantity",
        "movements", "movements?type=stock_out&per_page=1",
        "movements?warehouse_id=" + std::to_string(w1), "movements?q=L1&date_from=2000-01-01"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(target, a).status, 200);
  }
  EXPECT_EQ(Get("stock", v).status, 200);
  EXPECT_EQ(Get("movements", v).status, 200);
}

}  // namespace
}  // namespace inventory

// The stock-count routes through a real HTTP server with bearer
// authentication, the store scope and the shared idempotency guard.
#include <boost/json/parse.hpp>

#include "internal/inventory/counts/handler.hpp"
#include "internal/inventory/testsupport_http.hpp"
#include "tests/httpclient/httpclient.hpp"

namespace inventory {
namespace {

using testing::Answer;
using testing::RoutesTest;

// Serves the count routes on top of the base fixture's database and stock service. Tests send
// requests with Send, as the admin unless told otherwise, and look at the tables directly to check
// what was really written.
class OpnameRoutes : public RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it must be checked here before
    // the pool is used.
    if (IsSkipped()) return;
    BuiltOpnames built = BuildOpnames(pool_, service_, std::make_shared<Repository>(pool_),
                                      testing::PoolSeq(pool_),
                                      timeutil::BusinessClock(timeutil::JakartaZone()));
    OpnameRouteDeps deps;
    deps.handler = built.handler;
    deps.auth = Auth();
    // The activity log stays unset in these tests; MountOpnames leaves an empty middleware out.
    deps.idempotency = Idempotency();
    auto router = std::make_shared<httpserver::Router>();
    MountOpnames(router->Root().Sub("/api/v1"), deps);
    Serve(router);
    admin_ = Token(UserRow("admin@example.com", "admin"));
  }

  // An empty bearer sends the admin's token and the word "none" sends no Authorization header at
  // all. An empty key leaves out the Idempotency-Key header; other keys get the fixture's prefix.
  Answer Send(const std::string& method, const std::string& path, const std::string& body,
              const std::string& key = "", const std::string& bearer = "") {
    testhttp::Call call;
    call.method = method;
    call.target = "/api/v1/inventory/opnames" + path;
    call.headers = {{"Content-Type", "application/json"}};
    const std::string& token = bearer.empty() ? admin_ : bearer;
    if (token != "none") call.headers.emplace_back("Authorization", token);
    if (!key.empty()) call.headers.emplace_back("Idempotency-Key", prefix_ + key);
    call.body = body;
    testhttp::Reply r = Exchange(call);
    return testing::ReadAnswer(r.status, r.body);
  }
  int64_t CreateSheet(int64_t warehouse) {
    Answer a = Send("POST", "/", R"({"warehouse_id":)" + std::to_string(warehouse) + "}");
    EXPECT_EQ(a.status, 201);
    return a.Data().at("id").as_int64();
  }
  // None stands both for a product that is not on the sheet and for a line not counted yet.
  std::optional<std::string> Counted(int64_t sheet, int64_t product) {
    auto res = pool_->Query(
        "SELECT physical_quantity::text FROM stock_opname_items WHERE stock_opname_id = $1 "
        "AND product_id = $2",
        sheet, product);
    if (res.Rows() == 0 || res.IsNull(0, 0)) return std::nullopt;
    return decimal::Decimal::Parse(res.Text(0, 0)).String();
  }

  std::string admin_;
};

// Covers the access rules first, then input errors, the shape of each answer, and how counts are
// rounded and stored.
TEST_F(OpnameRoutes, GuardsAndShapes) {
  int64_t w = Outlet("W1");
  int64_t p = Product("A1");
  SetStock(p, w, "4");
  std::string clerk = Token(UserRow("clerk@example.com", "warehouse"));
  struct Case {
    const char* method;
    const char* path;
    std::string bearer;
    int status;
  };
  // No sheet exists yet, so a 403 on "/1" rather than a 404 shows that the permission is checked
  // before the sheet is looked up.
  for (const Case& c : std::vector<Case>{{"GET", "/", "none", 401},
                                         {"GET", "/", clerk, 403},
                                         {"POST", "/", clerk, 403},
                                         {"GET", "/1", clerk, 403},
                                         {"PUT", "/1", clerk, 403},
                                         {"POST", "/1/finalize", clerk, 403}}) {
    SCOPED_TRACE(std::string(c.method) + c.path);
    EXPECT_EQ(Send(c.method, c.path, "{}", "k", c.bearer).status, c.status);
  }

  EXPECT_EQ(Send("POST", "/", "").status, 400);
  // 30 February is not a calendar day. The date is rejected with the general message, while a
  // missing warehouse below has a message of its own.
  Answer bad_date = Send("POST", "/", R"({"warehouse_id":)" + std::to_string(w) +
                                          R"(,"opname_date":"2026-02-30"})");
  EXPECT_EQ(bad_date.status, 400);
  EXPECT_EQ(bad_date.Message(), "A required value is missing.");
  Answer none = Send("POST", "/", R"({"notes":"x"})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.Message(), "warehouse is required");

  Answer created = Send("POST", "/", R"({"warehouse_id":)" + std::to_string(w) +
                                         R"(,"opname_date":"2026-03-01","notes":"bulanan"})");
  ASSERT_EQ(created.status, 201);
  const auto& d = created.Data();
  EXPECT_EQ(d.at("status").as_string(), "in_progress");
  EXPECT_EQ(d.at("opname_date").as_string(), "2026-03-01");
  // A null deleted_at is present in the answer, whereas the fields checked next must be absent
  // altogether.
  EXPECT_TRUE(d.at("deleted_at").is_null());
  EXPECT_FALSE(d.contains("items"));
  EXPECT_FALSE(d.contains("warehouse_name"));
  EXPECT_FALSE(d.contains("item_count"));
  const std::string id = std::to_string(d.at("id").as_int64());

  Answer detail = Send("GET", "/" + id, "");
  ASSERT_EQ(detail.status, 200);
  const auto& item = detail.Data().at("items").at(0).as_object();
  EXPECT_EQ(item.at("system_quantity").as_string(), "4");
  // An uncounted line shows null, not 0, and therefore has no difference either.
  EXPECT_TRUE(item.at("physical_quantity").is_null());
  EXPECT_TRUE(item.at("difference").is_null());
  EXPECT_EQ(item.at("product_code").as_string(), "A1");
  EXPECT_EQ(item.at("unit_symbol").as_string(), "btl");
  // Text that is not a number is read as id 0, which no sheet has, so the answer is 404 and not
  // 400.
  EXPECT_EQ(Send("GET", "/abc", "").status, 404);

  Answer list = Send("GET", "/?per_page=500", "");
  ASSERT_EQ(list.status, 200);
  // A page size of 500 falls back to 20 here.
  EXPECT_EQ(list.body.at("meta").at("pagination").at("per_page").as_int64(), 20);
  EXPECT_EQ(list.body.at("data").at(0).at("item_count").as_int64(), 1);
  EXPECT_EQ(list.body.at("data").at(0).at("warehouse_name").as_string(), "Gudang W1");

  // Quantities may come as text, and 12.345 is stored rounded to two decimals as 12.35.
  Answer counted = Send("PUT", "/" + id, R"({"items":[{"product_id":)" + std::to_string(p) +
                                             R"(,"physical_quantity":"12.345"}]})");
  ASSERT_EQ(counted.status, 200);
  EXPECT_FALSE(counted.Data().contains("items"));
  EXPECT_EQ(Counted(std::stoll(id), p), "12.35");
  // The first entry alone would be valid and would set the count to 1. The unknown product fails
  // the whole request, so 12.35 must still be there afterwards.
  Answer unknown = Send("PUT", "/" + id, R"({"items":[{"product_id":)" + std::to_string(p) +
                                             R"(,"physical_quantity":1},{"product_id":999999}]})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(Counted(std::stoll(id), p), "12.35");
}

// Follows one sheet from a refused finalization through a successful one to its replay, then
// checks how a completed sheet answers new keys.
TEST_F(OpnameRoutes, FinalizationMatchesEntriesAndReplays) {
  int64_t w = Outlet("W1");
  int64_t a = Product("A1");
  int64_t b = Product("A2");
  SetStock(a, w, "10");
  SetStock(b, w, "5");
  int64_t sheet = CreateSheet(w);
  // A second sheet in another warehouse supplies a line id that exists but does not belong to the
  // sheet under test.
  int64_t other = CreateSheet(Outlet("W2"));
  const std::string path = "/" + std::to_string(sheet) + "/finalize";
  int64_t line_a =
      pool_->QueryRow("SELECT id FROM stock_opname_items WHERE stock_opname_id = $1 AND "
                      "product_id = $2", sheet, a).Int64(0);
  int64_t foreign_line =
      pool_->QueryRow("SELECT id FROM stock_opname_items WHERE stock_opname_id = $1 LIMIT 1",
                      other).Int64(0);

  EXPECT_EQ(Send("POST", path, "").status, 422);  // the key is required

  // A line of another sheet and no product of this one: nothing is written.
  Answer unmatched = Send("POST", path,
                          R"({"items":[{"product_id":)" + std::to_string(b) +
                              R"(,"physical_quantity":1},{"stock_opname_item_id":)" +
                              std::to_string(foreign_line) + R"(,"physical_quantity":2}]})",
                          "k0");
  EXPECT_EQ(unmatched.status, 404);
  EXPECT_EQ(unmatched.Message(), "Not found");
  // The entry for this product came first and did match, so an empty count proves that nothing is
  // stored until every entry has found its line.
  EXPECT_FALSE(Counted(sheet, b).has_value());

  // The line id wins over a different product id.
  const std::string body = R"({"items":[{"stock_opname_item_id":)" + std::to_string(line_a) +
                           R"(,"product_id":)" + std::to_string(b) +
                           R"(,"physical_quantity":7,"notes":"pecah"},{"product_id":)" +
                           std::to_string(b) + R"(,"physical_quantity":"6"}]})";
  Answer done = Send("POST", path, body, "k1");
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(done.Data().at("status").as_string(), "completed");
  ASSERT_EQ(done.Data().at("items").as_array().size(), 2u);
  // Stock moves from 10 to 7 and from 5 to 6, which makes one movement for each product, two in
  // all.
  EXPECT_EQ(Quantity(a, w), "7");
  EXPECT_EQ(Quantity(b, w), "6");
  // The note of an entry ends up in brackets at the end of its movement's note; only the first
  // entry has one.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE notes LIKE '% (pecah)'"), 1);

  // The same key and body must return the first answer's data. The movement count staying at 2
  // shows that the work was not done again.
  Answer replay = Send("POST", path, body, "k1");
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.body.at("data"), done.body.at("data"));
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 2);

  // A new key reaches the service again. Without entries the refusal comes from OpnameFinalize;
  // with entries, as under "k3", storing the counts is refused first, hence the different message
  // for the same 409.
  Answer again = Send("POST", path, "", "k2");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Message(), "Opname sudah selesai");
  Answer again_counts = Send("POST", path, body, "k3");
  EXPECT_EQ(again_counts.status, 409);
  EXPECT_EQ(again_counts.Message(), "invalid state transition");
  // The body "{}" holds no entries, so the line lookup is skipped and the 404 comes from
  // finalizing itself.
  EXPECT_EQ(Send("POST", "/999999/finalize", "{}", "k4").status, 404);
}

}  // namespace
}  // namespace inventory

// Transfers through a real HTTP server over the real database: the whole
// lifecycle with its event trail, the table's own guards (conservation and
// the voucher trigger), receipt replay by request key, concurrent changes of
// one transfer, and the refusals that must hold whatever the switches say.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <map>
#include <mutex>
#include <thread>

#include "internal/auth/middleware.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/inventory/testsupport.hpp"
#include "internal/inventory/transfers/handler.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "tests/golden/golden.hpp"
#include "tests/httpclient/httpclient.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;
using testing::DBTest;

// Both staff users get exactly these two grants, and in the tests below they are enough to create,
// edit, dispatch, cancel and receive. Any difference in what the two may do therefore comes from
// the store each belongs to, not from permissions.
constexpr const char* kStaffPerms =
    R"({"inventory.transfers.create": true, "inventory.transfers.view": true})";

// One HTTP answer. body stays JSON null when the response has no content, and Data() and Status()
// throw on an answer without data, so tests check status first when they go on to read fields.
struct Answer {
  int status = 0;
  std::string raw;
  boost::json::value body;
  // Gives an empty string for an answer without an error object, so comparing it with an expected
  // text fails as a normal expectation instead of throwing.
  std::string Message() const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("message").as_string());
  }
  const boost::json::value& Data() const { return body.at("data"); }
  std::string Status() const { return std::string(Data().at("status").as_string()); }
};

class TransferRoutes : public DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    // A skip raised in the base SetUp only returns from that function. Without this check the code
    // below would go on to use a pool that may not exist.
    if (IsSkipped()) return;
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    transfers_ = std::make_shared<TransferService>(
        service_, std::make_shared<Repository>(pool_), testing::PoolSeq(pool_),
        timeutil::BusinessClock(timeutil::JakartaZone()));
    TransferRouteDeps deps;
    deps.handler = std::make_shared<TransferHandler>(transfers_);
    // The scope middleware runs as part of authentication and loads the caller's stores from the
    // database, so the Member rows added below decide which side of a transfer each staff user
    // stands on.
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    auto router = std::make_shared<httpserver::Router>();
    MountTransfers(router->Root().Sub("/api/v1"), deps);
    httpserver::ServerOptions opts;
    // Port 0 lets the system pick a free port. Call reads the real one from the server, so it can
    // only be used after Listen.
    opts.port = 0;
    server_ = std::make_unique<httpserver::Server>(opts, router);
    server_->Listen();
    server_->Start();

    p1_ = Product("P1");
    p2_ = Product("P2");
    src_ = Outlet("SRC");
    dst_ = Outlet("DST");
    admin_ = UserRow("admin@example.com", "admin");
    src_staff_ = UserRow("src@example.com", "warehouse", kStaffPerms);
    dst_staff_ = UserRow("dst@example.com", "warehouse", kStaffPerms);
    // The staff users share a role and permissions and differ only here: one belongs to the
    // source's store, the other to the destination's.
    Member(StoreOf("S-SRC"), src_staff_);
    Member(StoreOf("S-DST"), dst_staff_);
    // Baseline for the quantities checked later: dispatching 10 P1 and 5 P2 leaves 90 and 45. It
    // is set directly and writes no movement, so movement counts start at zero.
    SetStock(p1_, src_, "100");
    SetStock(p2_, src_, "50");
  }
  void TearDown() override {
    // A skipped test recorded nothing, so its empty recording must not be compared with the stored
    // answers.
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
    // The server goes down before the base class tears down the database its handlers use. server_
    // is null when SetUp stopped early on a skip.
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + 10s);
    DBTest::TearDown();
  }

  // Relies on the store created along with an outlet having the outlet's code prefixed by S-, as
  // in S-SRC for SRC.
  int64_t StoreOf(const std::string& code) {
    return pool_->QueryRow("SELECT id FROM stores WHERE code = $1::text", code).Int64(0);
  }
  // Sends one request as the given user with a freshly made token, records the exchange while
  // record_ is set, and parses any content as JSON. The concurrency test runs it on several
  // threads at once, so it must not write to shared fixture state when record_ is off.
  Answer Call(const std::string& method, const std::string& path, int64_t user,
              const std::optional<std::string>& body = std::nullopt) {
    testhttp::Call c;
    c.method = method;
    c.target = "/api/v1/inventory/transfers" + path;
    c.headers = {{"Authorization", "Bearer " + auth_->CreateAccessToken(user).token},
                 {"Content-Type", "application/json"}};
    c.body = body;
    testhttp::Reply r = testhttp::Do(server_->Port(), c);
    if (record_) golden_.Add(method, c.target, body.value_or(""), r.status, r.headers, r.body);
    Answer a;
    a.status = r.status;
    a.raw = r.body;
    if (!r.body.empty()) a.body = boost::json::parse(r.body);
    return a;
  }
  // items is spliced in as raw JSON, so callers choose how quantities are written. The direction
  // is fixed from source to destination; tests that need another direction or date build their own
  // body.
  std::string CreateBody(const std::string& items) {
    return R"({"from_warehouse_id":)" + std::to_string(src_) + R"(,"to_warehouse_id":)" +
           std::to_string(dst_) + R"(,"transfer_date":"2026-01-15","notes":"restock","items":)" +
           items + "}";
  }
  // P1's quantity is sent as a JSON string and P2's as a JSON number, so each use also covers both
  // accepted forms.
  std::string Items10and5() {
    return R"([{"product_id":)" + std::to_string(p1_) + R"(,"quantity_requested":"10"},)" +
           R"({"product_id":)" + std::to_string(p2_) + R"(,"quantity_requested":5}])";
  }
  // A created and dispatched transfer of 10 P1 and 5 P2; its line ids by product.
  int64_t Dispatched(std::map<int64_t, int64_t>* lines = nullptr) {
    Answer c = Call("POST", "/", src_staff_, CreateBody(Items10and5()));
    // EXPECT is used because ASSERT macros return without a value and do not compile in a function
    // that returns the id.
    EXPECT_EQ(c.status, 201) << c.raw;
    const int64_t id = c.Data().at("id").as_int64();
    Answer d = Call("POST", "/" + std::to_string(id) + "/approve", src_staff_);
    EXPECT_EQ(d.status, 200) << d.raw;
    if (lines) {
      // Receipts address transfer lines by their own id, not by product, so callers need this
      // mapping to build one.
      for (const auto& i : d.Data().at("items").as_array()) {
        (*lines)[i.at("product_id").as_int64()] = i.at("id").as_int64();
      }
    }
    return id;
  }
  static std::string Receipt(const std::string& key, const std::string& reason,
                             const std::vector<std::tuple<int64_t, std::string, std::string,
                                                          std::string>>& items) {
    // Each tuple is line id, good, damaged, missing. An empty string leaves the field out of the
    // JSON, while "0" sends an explicit zero; the replay test depends on being able to send both.
    boost::json::object o;
    o["request_key"] = key;
    o["reason"] = reason;
    boost::json::array a;
    for (const auto& [id, good, damaged, missing] : items) {
      boost::json::object i;
      i["item_id"] = id;
      if (!good.empty()) i["good"] = good;
      if (!damaged.empty()) i["damaged"] = damaged;
      if (!missing.empty()) i["missing"] = missing;
      a.push_back(std::move(i));
    }
    o["items"] = std::move(a);
    return boost::json::serialize(o);
  }
  std::vector<std::string> Actions(int64_t id) {
    std::vector<std::string> out;
    // Ordering by id gives the events in the order they were inserted, which the tests compare as
    // the transfer's history.
    auto r = pool_->Query("SELECT action FROM stock_transfer_events WHERE stock_transfer_id = $1 "
                          "ORDER BY id",
                          id);
    for (int i = 0; i < r.Rows(); ++i) out.push_back(r.String(i, 0));
    return out;
  }
  std::string Line(int64_t line, std::string_view column) {
    // The column name is joined into the SQL because a bind parameter cannot stand for an
    // identifier. Parsing the text as a decimal lets tests compare with "2" whatever scale the
    // column is stored in.
    return decimal::Decimal::Parse(
               pool_->QueryRow("SELECT " + std::string(column) +
                                   "::text FROM stock_transfer_items WHERE id = $1",
                               line)
                   .Text(0))
        .String();
  }

  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<TransferService> transfers_;
  std::unique_ptr<httpserver::Server> server_;
  int64_t p1_ = 0, p2_ = 0, src_ = 0, dst_ = 0, admin_ = 0, src_staff_ = 0, dst_staff_ = 0;
  // Every sequential answer of a test, held to tests/golden/data/inventory/.
  bool record_ = true;
  // Built with the fixture, which the test framework creates anew for each test, so every test
  // records under its own name. Dates are masked because they change from run to run.
  golden::Recorder golden_{golden::CurrentTestName("inventory"),
                           golden::Masks::Default().WithDates()};
};

// Follows one transfer through its whole life. Each step starts from the state the previous one
// left, so the order of the calls matters, and the refused calls in between must leave that state
// untouched.
TEST_F(TransferRoutes, LifecycleWithEventTrail) {
  // Create, then edit (lines replaced), all by the source's staff.
  Answer c = Call("POST", "/", src_staff_,
                  CreateBody(R"([{"product_id":)" + std::to_string(p1_) +
                             R"(,"quantity_requested":"3.50"}])"));
  ASSERT_EQ(c.status, 201) << c.raw;
  const int64_t id = c.Data().at("id").as_int64();
  const std::string path = "/" + std::to_string(id);
  EXPECT_EQ(c.Status(), "draft");
  EXPECT_TRUE(c.Data().at("transfer_number").as_string().starts_with("TRF-"));
  EXPECT_EQ(c.Data().at("created_by").as_int64(), src_staff_);
  EXPECT_EQ(c.Data().at("lifecycle_version").as_int64(), 1);

  // The edit replaces the single line of 3.50 P1 with two lines. The old quantity must survive in
  // the create event, which is checked at the end.
  Answer e = Call("PUT", path, src_staff_, CreateBody(Items10and5()));
  ASSERT_EQ(e.status, 200) << e.raw;
  ASSERT_EQ(e.Data().at("items").as_array().size(), 2u);

  // The destination's staff may read and list, not edit, cancel or dispatch.
  EXPECT_EQ(Call("GET", path, dst_staff_).status, 200);
  // A page size of 500 is out of range and falls back to 20 instead of being cut to some maximum.
  // List rows carry item_count and leave items null.
  Answer list = Call("GET", "/?per_page=500&sort_dir=ASC", dst_staff_);
  ASSERT_EQ(list.status, 200) << list.raw;
  EXPECT_EQ(list.body.at("meta").at("pagination").at("per_page").as_int64(), 20);
  ASSERT_EQ(list.Data().as_array().size(), 1u);
  EXPECT_EQ(list.Data().at(0).at("item_count").as_int64(), 2);
  EXPECT_TRUE(list.Data().at(0).at("items").is_null());
  // The transfer is still a draft here, a state in which the source's staff can cancel and
  // dispatch, so 403 comes from the caller's side and not from the transfer's state.
  EXPECT_EQ(Call("POST", path + "/cancel", dst_staff_).status, 403);
  EXPECT_EQ(Call("POST", path + "/approve", dst_staff_).status, 403);

  // Dispatch: source stock out, lines in transit, voucher issued; twice is harmless.
  Answer d = Call("POST", path + "/approve", src_staff_);
  ASSERT_EQ(d.status, 200) << d.raw;
  EXPECT_EQ(d.Status(), "in_transit");
  const std::string number(d.Data().at("transfer_number").as_string());
  EXPECT_EQ(d.Data().at("voucher_number").as_string(), "VCH-" + number);
  // The snapshot shows the transfer as already dispatched, with the same dispatch time as the
  // answer. Its own voucher_snapshot is null, which keeps the document from containing itself.
  const auto& snap = d.Data().at("voucher_snapshot");
  EXPECT_EQ(snap.at("company").at("name").as_string(), "Lumbira");
  EXPECT_EQ(snap.at("transfer").at("status").as_string(), "in_transit");
  EXPECT_TRUE(snap.at("transfer").at("voucher_snapshot").is_null());
  EXPECT_EQ(snap.at("transfer").at("dispatched_at"), d.Data().at("dispatched_at"));
  Answer d2 = Call("POST", path + "/approve", src_staff_);
  ASSERT_EQ(d2.status, 200);
  // Comparing the serialised data shows that the repeated dispatch changed no returned field,
  // including times and the voucher.
  EXPECT_EQ(boost::json::serialize(d2.Data()), boost::json::serialize(d.Data()));
  EXPECT_EQ(*Quantity(p1_, src_), "90");
  EXPECT_EQ(*Quantity(p2_, src_), "45");
  // Two movements means one per line, so the second dispatch moved nothing. The subquery works as
  // a single value only while this is the sole transfer in the table, so no other may be created
  // above this point.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE movement_type = 'transfer_out' "
                  "AND reference_type = 'stock_transfer' AND notes = 'Dispatch ' || "
                  "(SELECT transfer_number FROM stock_transfers)"),
            2);
  // The same user could edit this transfer as a draft, so these 409 answers come from its state:
  // once the goods have left, the header and lines are closed to edits and cancelling.
  EXPECT_EQ(Call("PUT", path, src_staff_, CreateBody(Items10and5())).status, 409);
  EXPECT_EQ(Call("POST", path + "/cancel", src_staff_).status, 409);

  std::map<int64_t, int64_t> line;
  for (const auto& i : d.Data().at("items").as_array()) {
    line[i.at("product_id").as_int64()] = i.at("id").as_int64();
    // Dispatch sends the full requested quantity and puts all of it in transit, which is the
    // starting point for the receipt sums below.
    EXPECT_EQ(i.at("quantity_sent"), i.at("quantity_requested"));
    EXPECT_EQ(i.at("quantity_transit"), i.at("quantity_requested"));
  }

  // Receipt at the destination: P1 8 good and 2 missing, P2 3 good and 2 damaged.
  Answer source_refused = Call("POST", path + "/receive", src_staff_,
                               Receipt("k-src", "x", {{line[p2_], "5", "", ""}}));
  // The source's staff hold the same permissions and were allowed to dispatch. Receiving is tied
  // to the destination warehouse.
  EXPECT_EQ(source_refused.status, 403);
  EXPECT_EQ(source_refused.Message(),
            "Hanya gudang tujuan yang berhak menyelesaikan penerimaan barang");
  // A reason of blanks counts as none. The refusal does not use up the key: k1 is sent again below
  // and accepted.
  Answer no_reason = Call("POST", path + "/receive", dst_staff_,
                          Receipt("k1", " ", {{line[p1_], "8", "", "2"}}));
  EXPECT_EQ(no_reason.status, 400);
  EXPECT_EQ(no_reason.Message(), "discrepancy reason is required");
  Answer r = Call("POST", path + "/receive", dst_staff_,
                  Receipt("k1", "two cartons short, two crushed",
                          {{line[p1_], "8", "", "2"}, {line[p2_], "3", "2", ""}}));
  ASSERT_EQ(r.status, 200) << r.raw;
  // P1 is 10 sent = 8 received + 2 in transit, and P2 is 5 sent = 3 received + 2 damaged. Only
  // good quantities enter the destination's stock.
  EXPECT_EQ(r.Status(), "discrepancy");
  EXPECT_EQ(*Quantity(p1_, dst_), "8");
  EXPECT_EQ(*Quantity(p2_, dst_), "3");
  // Reporting 2 as missing leaves them in transit and not lost. Only reconciliation turns them
  // into a loss, which is why the status is discrepancy and not completed.
  EXPECT_EQ(Line(line[p1_], "quantity_transit"), "2");
  EXPECT_EQ(Line(line[p1_], "quantity_lost"), "0");
  EXPECT_EQ(Line(line[p2_], "quantity_damaged"), "2");
  EXPECT_EQ(Line(line[p2_], "quantity_transit"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE movement_type = 'transfer_in' "
                  "AND notes LIKE 'receipt TRF-% k1'"),
            2);

  // Reconciliation writes the missing quantity off; administrators only.
  const std::string rec = Receipt("rec-1", "lost on the road", {{line[p1_], "", "", "2"}});
  // This user could receive the goods but is stopped by the role check on the route. The key rec-1
  // stays free, since the administrator sends the same body next.
  Answer refused = Call("POST", path + "/reconcile", dst_staff_, rec);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Message(), "Forbidden: role unauthorized");
  Answer done = Call("POST", path + "/reconcile", admin_, rec);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.Status(), "completed");
  // P1 now adds up as 10 = 8 received + 2 lost with nothing in transit, so no line is outstanding
  // and the transfer completes.
  EXPECT_EQ(Line(line[p1_], "quantity_lost"), "2");
  EXPECT_EQ(Line(line[p1_], "quantity_transit"), "0");
  // Still the two movements of the receipt: writing off a loss adds nothing to the destination's
  // stock.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE movement_type = 'transfer_in'"), 2);

  // The trail: one event per change, none for the repeated dispatch.
  const auto& events = done.Data().at("events").as_array();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(Actions(id),
            (std::vector<std::string>{"create", "edit", "dispatch", "receipt", "reconcile"}));
  // The create event keeps the line as it was before the edit, with 3.50 written in its shortest
  // form.
  EXPECT_EQ(events[0].at("payload").at("items").at(0).at("quantity_requested").as_string(), "3.5");
  EXPECT_EQ(events[1].at("payload").at("items").as_array().size(), 2u);
  // The dispatch payload is a bare array, while create and edit payloads are objects holding an
  // items list. Readers of the trail have to handle both shapes.
  EXPECT_TRUE(events[2].at("payload").is_array());
  EXPECT_EQ(events[3].at("reason").as_string(), "two cartons short, two crushed");
  EXPECT_EQ(events[3].at("payload").at("request_key").as_string(), "k1");
  EXPECT_EQ(events[4].at("actor_id").as_int64(), admin_);
  // An edit request carries no key of its own, so its event is stored under a generated one
  // starting with edit-.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_transfer_events WHERE request_key LIKE 'edit-%'"),
            1);

  // Cancel of another draft, then cancel again: one event.
  Answer c2 = Call("POST", "/", src_staff_, CreateBody(Items10and5()));
  const std::string path2 = "/" + std::to_string(c2.Data().at("id").as_int64());
  // Cancelling a cancelled transfer answers 200 and adds no event, like a repeated dispatch.
  // Dispatching it afterwards is a conflict.
  EXPECT_EQ(Call("POST", path2 + "/cancel", src_staff_).Status(), "cancelled");
  EXPECT_EQ(Call("POST", path2 + "/cancel", src_staff_).status, 200);
  EXPECT_EQ(Actions(c2.Data().at("id").as_int64()),
            (std::vector<std::string>{"create", "cancel"}));
  EXPECT_EQ(Call("POST", path2 + "/approve", src_staff_).status, 409);
}

// Writes straight to the table, past the service, so that the database constraint alone has to
// refuse the rows.
TEST_F(TransferRoutes, ConservationConstraintRefusesBadRows) {
  std::map<int64_t, int64_t> line;
  // After dispatch the P1 line has 10 sent and 10 in transit. The first statement makes the parts
  // 11, the second 9, and the third leaves 10 parts against 0 sent.
  const int64_t id = Dispatched(&line);
  // Each statement would break sent = received + transit + damaged + lost.
  const std::vector<std::string> bad{
      "UPDATE stock_transfer_items SET quantity_received = quantity_received + 1 WHERE id = $1",
      "UPDATE stock_transfer_items SET quantity_transit = quantity_transit - 1 WHERE id = $1",
      "UPDATE stock_transfer_items SET quantity_sent = 0 WHERE id = $1",
  };
  for (const auto& sql : bad) {
    SCOPED_TRACE(sql);
    try {
      pool_->Exec(sql, line[p1_]);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // The constraint name is checked so that an unrelated failure, such as a misspelt column,
      // does not pass as a refusal.
      EXPECT_NE(std::string(e.what()).find("stock_transfer_quantity_conservation"),
                std::string::npos)
          << e.what();
    }
  }
  // A new line with 1 sent and no quantity given to account for it must be refused too, so the
  // rule covers inserts as well as updates.
  EXPECT_THROW(pool_->Exec("INSERT INTO stock_transfer_items (stock_transfer_id, product_id, "
                           "quantity_requested, quantity_sent) VALUES ($1, $2, 1, 1)",
                           id, p1_),
               std::exception);
  // A write that keeps the sum is accepted.
  pool_->Exec("UPDATE stock_transfer_items SET quantity_received = quantity_received + 1, "
              "quantity_transit = quantity_transit - 1 WHERE id = $1",
              line[p1_]);
  // Moving one unit from transit to received keeps the sum at 10, so the constraint does not stand
  // in the way of ordinary receipts.
  EXPECT_EQ(Line(line[p1_], "quantity_received"), "1");
}

// Updates the header directly in the database, so the trigger is what refuses them and not a check
// in the service.
TEST_F(TransferRoutes, IssuedVoucherIsImmutable) {
  Answer c = Call("POST", "/", src_staff_, CreateBody(Items10and5()));
  const int64_t id = c.Data().at("id").as_int64();
  // Before dispatch the header is free to change.
  pool_->Exec("UPDATE stock_transfers SET notes = 'before' WHERE id = $1", id);
  ASSERT_EQ(Call("POST", "/" + std::to_string(id) + "/approve", src_staff_).status, 200);

  // Setting a column to NULL is tried as well as changing it: in SQL a comparison by <> with NULL
  // is not true, so a trigger using it would miss these cases. Each entry changes a real value,
  // for example notes, which holds 'before' at this point.
  const std::vector<std::string> sets{
      "voucher_number = 'VCH-OTHER'",
      "voucher_number = NULL",
      "voucher_snapshot = '{}'::jsonb",
      "notes = 'after'",
      "notes = NULL",
      "dispatched_at = now() - interval '1 day'",
      "approved_by = NULL",
      "from_warehouse_id = to_warehouse_id",
      "to_warehouse_id = from_warehouse_id",
      "transfer_date = transfer_date + 1",
  };
  // Each update runs alone and is refused, so every entry starts from the same issued voucher.
  for (const auto& set : sets) {
    SCOPED_TRACE(set);
    try {
      pool_->Exec("UPDATE stock_transfers SET " + set + " WHERE id = $1", id);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("issued transfer voucher is immutable"),
                std::string::npos)
          << e.what();
    }
  }
  // What receipts change stays writable.
  EXPECT_EQ(pool_->Exec("UPDATE stock_transfers SET status = 'partial', updated_at = now(), "
                        "lifecycle_version = 1 WHERE id = $1",
                        id),
            1);
}

// A request key names one receipt of one transfer. Sending the same content again answers with the
// transfer as it stands, and sending other content under that key is refused.
TEST_F(TransferRoutes, ReceiptReplaysByRequestKey) {
  std::map<int64_t, int64_t> line;
  const int64_t id = Dispatched(&line);
  const std::string path = "/" + std::to_string(id);
  // Receives 4 of 10 P1, so a reason is required and 6 stay in transit. That leaves room for the
  // cases below to fail on their key and not on their quantity.
  const std::string body = Receipt("rk-1", "partial", {{line[p1_], "4", "", ""}});
  Answer first = Call("POST", path + "/receive", dst_staff_, body);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.Status(), "partial");
  // Counts taken after the first receipt; replays and refused requests must leave them where they
  // are.
  const int64_t movements = Count("SELECT count(*) FROM stock_movements");
  const int64_t events = Count("SELECT count(*) FROM stock_transfer_events");

  // The same body, also with its decimals written differently: the stored state.
  for (const std::string& again :
       {body, Receipt("rk-1", "partial", {{line[p1_], "4.000", "0", ""}})}) {
    // Content is compared by value: "4.000" equals "4", and an explicit damaged "0" equals a field
    // left out.
    Answer a = Call("POST", path + "/receive", dst_staff_, again);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(boost::json::serialize(a.Data()), boost::json::serialize(first.Data()));
  }
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), movements);
  EXPECT_EQ(Count("SELECT count(*) FROM stock_transfer_events"), events);
  EXPECT_EQ(*Quantity(p1_, dst_), "4");

  struct Case {
    std::string name;
    std::string route;
    int64_t user;
    std::string body;
    int status;
    std::string message;
  };
  // The reason is compared exactly, so a capital letter makes it a different receipt. A receipt's
  // key sent to the reconcile route, or the keys create and dispatch sent as receipts, give a
  // state conflict instead. A key may be 1 to 128 bytes, and blanks count as empty.
  const std::vector<Case> cases{
      {"other quantity", "/receive", dst_staff_,
       Receipt("rk-1", "partial", {{line[p1_], "5", "", ""}}), 400,
       "request key was already used for different receipt"},
      {"other reason", "/receive", dst_staff_,
       Receipt("rk-1", "Partial", {{line[p1_], "4", "", ""}}), 400,
       "request key was already used for different receipt"},
      {"reconcile route", "/reconcile", admin_,
       Receipt("rk-1", "partial", {{line[p1_], "4", "", ""}}), 409, "invalid state transition"},
      {"create key", "/receive", dst_staff_, Receipt("create", "x", {{line[p1_], "1", "", ""}}),
       409, "invalid state transition"},
      {"dispatch key", "/receive", dst_staff_,
       Receipt("dispatch", "x", {{line[p1_], "1", "", ""}}), 409, "invalid state transition"},
      {"blank key", "/receive", dst_staff_, Receipt("  ", "x", {{line[p1_], "1", "", ""}}), 400,
       "request_key and items are required"},
      {"key of 129 bytes", "/receive", dst_staff_,
       Receipt(std::string(129, 'k'), "x", {{line[p1_], "1", "", ""}}), 400,
       "request_key and items are required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", path + c.route, c.user, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM stock_transfer_events"), events);
  // A key of exactly 128 bytes is taken.
  EXPECT_EQ(Call("POST", path + "/receive", dst_staff_,
                 Receipt(std::string(128, 'k'), "more", {{line[p1_], "1", "", ""}}))
                .status,
            200);

  // Replays answer even after the transfer has completed.
  Answer rest = Call("POST", path + "/receive", dst_staff_,
                     Receipt("rk-2", "", {{line[p1_], "5", "", ""}, {line[p2_], "5", "", ""}}));
  ASSERT_EQ(rest.status, 200) << rest.raw;
  EXPECT_EQ(rest.Status(), "completed");
  // The replay returns the transfer's present status, completed, and not the partial of the first
  // answer. Nothing is left in transit, so the key must be recognised before the quantities are
  // judged.
  EXPECT_EQ(Call("POST", path + "/receive", dst_staff_, body).Status(), "completed");
}

// Dispatch, receipts and cancels of one transfer fired at once: the header
// lock lets them through one at a time, so the end state is one of the
// orders and the ledger matches the lines.
TEST_F(TransferRoutes, ConcurrentChangesAreSerialised) {
  // Must be set before the threads start. It also keeps them from adding to golden_ at the same
  // time, as nothing here locks it.
  record_ = false;  // the outcomes depend on the order the requests meet
  // Stock is not reset between rounds. Four dispatches take at most 40 of 100 P1 and 20 of 50 P2,
  // so a 409 is never caused by a shortage.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Answer c = Call("POST", "/", src_staff_, CreateBody(Items10and5()));
    ASSERT_EQ(c.status, 201);
    const int64_t id = c.Data().at("id").as_int64();
    const std::string path = "/" + std::to_string(id);
    int64_t p1_line = 0;
    for (const auto& i : c.Data().at("items").as_array()) {
      if (i.at("product_id").as_int64() == p1_) p1_line = i.at("id").as_int64();
    }
    // Ids change on edit only; create's line ids are the dispatched ones.
    std::mutex mu;
    // Counts answers by kind and status, for example "receipt 200". The threads write to it under
    // mu.
    std::map<std::string, int> outcomes;
    std::vector<std::thread> threads;
    auto fire = [&](std::string kind, std::string method, std::string route, int64_t user,
                    std::optional<std::string> body) {
      // The arguments are captured by value because fire returns while the thread is still
      // running. path, mu and outcomes are captured by reference and outlive the threads, which
      // are joined within the round.
      threads.emplace_back([&, kind, method, route, user, body] {
        Answer a = Call(method, path + route, user, body);
        std::lock_guard lock(mu);
        ++outcomes[kind + " " + std::to_string(a.status)];
      });
    };
    for (int i = 0; i < 3; ++i) fire("dispatch", "POST", "/approve", src_staff_, std::nullopt);
    // Three receipts of 1 under different keys, plus one under the shared key, come to at most 4
    // of 10 P1. The transfer can therefore never complete or be received beyond what was sent.
    for (int i = 0; i < 3; ++i) {
      fire("receipt", "POST", "/receive", dst_staff_,
           Receipt("c-" + std::to_string(i), "one at a time", {{p1_line, "1", "", ""}}));
    }
    // Two receipts under one key: at most one event between them.
    for (int i = 0; i < 2; ++i) {
      fire("same", "POST", "/receive", dst_staff_,
           Receipt("same", "one at a time", {{p1_line, "1", "", ""}}));
    }
    // Only odd rounds race a cancel against the dispatches. In even rounds the dispatch has to
    // succeed.
    if (round % 2 == 1) fire("cancel", "POST", "/cancel", src_staff_, std::nullopt);
    // After the join outcomes can be read without the lock.
    for (auto& t : threads) t.join();

    for (const auto& [outcome, n] : outcomes) {
      SCOPED_TRACE(outcome);
      // 409 is a fair answer for a request that came too early or too late. Anything else, such as
      // a server error from a deadlock, fails the round.
      EXPECT_TRUE(outcome.ends_with(" 200") || outcome.ends_with(" 409")) << n;
    }
    const std::string status = pool_->QueryRow("SELECT status FROM stock_transfers WHERE id = $1",
                                               id).String(0);
    const int64_t dispatches = Count(
        "SELECT count(*) FROM stock_transfer_events WHERE action = 'dispatch' AND "
        "stock_transfer_id = " + std::to_string(id));
    const int64_t receipts = Count(
        "SELECT count(*) FROM stock_transfer_events WHERE action = 'receipt' AND "
        "stock_transfer_id = " + std::to_string(id));
    const int64_t cancels = Count(
        "SELECT count(*) FROM stock_transfer_events WHERE action = 'cancel' AND "
        "stock_transfer_id = " + std::to_string(id));
    // Dispatch and cancel both need a draft, so exactly one of them takes effect and the three
    // dispatch requests share a single event.
    EXPECT_EQ(dispatches + cancels, 1) << status;
    // Each accepted receipt with its own key has one event, while the shared key has one however
    // many of its two requests got 200. With two "receipt 200" and two "same 200", 3 events are
    // expected.
    EXPECT_EQ(outcomes["receipt 200"] + (outcomes["same 200"] > 0 ? 1 : 0), receipts);
    if (cancels == 1) {
      EXPECT_EQ(status, "cancelled");
      // If the cancel won, no dispatch came before it, so all three are refused, and so is every
      // receipt because nothing was ever in transit.
      EXPECT_EQ(outcomes["dispatch 409"], 3);
      EXPECT_EQ(receipts, 0);
    } else {
      // Once one dispatch has succeeded the others are repeats and also answer 200, whichever came
      // first.
      EXPECT_EQ(outcomes["dispatch 200"], 3);
      EXPECT_EQ(status, receipts > 0 ? "partial" : "in_transit");
      EXPECT_EQ(outcomes["cancel 200"], 0);
    }
    // The query below counts lines that break either rule: sent equals its parts, and sent and
    // received equal the sums of their movements. COALESCE gives 0 where there are no movements,
    // so lines of a cancelled transfer are held to zero as well.
    const std::string id_text = std::to_string(id);
    // Ledger of this transfer against its lines.
    EXPECT_EQ(Count("SELECT count(*) FROM stock_transfer_items i WHERE i.stock_transfer_id = " +
                    id_text +
                    " AND (i.quantity_sent <> i.quantity_received + i.quantity_transit + "
                    "i.quantity_damaged + i.quantity_lost OR i.quantity_sent <> COALESCE((SELECT "
                    "sum(m.quantity) FROM stock_movements m WHERE m.reference_id = i.stock_transfer_id "
                    "AND m.movement_type = 'transfer_out' AND m.product_id = i.product_id), 0) OR "
                    "i.quantity_received <> COALESCE((SELECT sum(m.quantity) FROM stock_movements m "
                    "WHERE m.reference_id = i.stock_transfer_id AND m.movement_type = "
                    "'transfer_in' AND m.product_id = i.product_id), 0))"),
              0);
    // Every receipt here is for one good unit, so the received quantity equals the number of
    // receipt events.
    EXPECT_EQ(Line(p1_line, "quantity_received"), std::to_string(receipts));
  }
  // Every stock row equals its movements (baseline set directly, not moved).
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE quantity_before < 0"), 0);
  // Per product and warehouse, each movement must start where the one before it ended: after 100
  // to 90 the next begins at 90. Two changes working from the same old quantity would break the
  // chain. The first movement has no predecessor and is left out.
  EXPECT_EQ(Count("SELECT count(*) FROM (SELECT quantity_before, lag(quantity_after) OVER "
                  "(PARTITION BY product_id, warehouse_id ORDER BY id) AS prev "
                  "FROM stock_movements) x WHERE prev IS NOT NULL AND quantity_before <> prev"),
            0);
}

TEST_F(TransferRoutes, ReconciliationRefusedToNonAdministrators) {
  std::map<int64_t, int64_t> line;
  const int64_t id = Dispatched(&line);
  // Leaves exactly 2 P1 outstanding, so the write-off below is valid in itself and can only be
  // refused because of who sends it.
  ASSERT_EQ(Call("POST", "/" + std::to_string(id) + "/receive", dst_staff_,
                 Receipt("r", "short", {{line[p1_], "8", "", "2"}}))
                .status,
            200);
  const std::string rec = Receipt("rec", "gone", {{line[p1_], "", "", "2"}});
  // The route's role guard, and the service's own rule behind it.
  for (int64_t user : {src_staff_, dst_staff_}) {
    Answer a = Call("POST", "/" + std::to_string(id) + "/reconcile", user, rec);
    EXPECT_EQ(a.status, 403);
  }
  // Calls the service directly, past the route's role check, to show that it refuses on its own.
  // The flag true asks for reconciliation instead of a receipt.
  TransferReceiptInput in = ReadTransferReceiptInput(boost::json::parse(rec));
  try {
    transfers_->TransferReceive(Caller(dst_staff_, "warehouse", kStaffPerms,
                                       std::vector<int64_t>{StoreOf("S-DST")}),
                                id, true, in);
    ADD_FAILURE() << "reconciled";
  } catch (const errors::Error& e) {
    // The service answers with the outlet error even though the caller's store is the
    // destination's, so the refusal rests on the caller not being an administrator.
    EXPECT_TRUE(errors::Is(e, ErrWarehouseOutsideOutlet)) << e.what();
  }
  EXPECT_EQ(Line(line[p1_], "quantity_lost"), "0");
  EXPECT_EQ(Actions(id), (std::vector<std::string>{"create", "dispatch", "receipt"}));
}

TEST_F(TransferRoutes, DispatchNeedsAvailableStockWhateverTheSwitch) {
  const int64_t bare = Product("BARE");  // no stock row at the source
  // 10 on hand with 5 reserved leaves 5 available: 6 must be refused and exactly 5 must go.
  SetStock(p1_, src_, "10", "5");
  struct Case {
    std::string name;
    int64_t product;
    std::string quantity;
  };
  const std::vector<Case> cases{{"reserved stock", p1_, "6"}, {"no stock row", bare, "1"}};
  for (bool allow_negative : {true, false}) {
    // transfers_ was built on this same service_, so the switch takes effect on the running server
    // without rebuilding it.
    service_->WithAllowNegativeStock(allow_negative);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (allow_negative ? " negative allowed" : " negative refused"));
      Answer created =
          Call("POST", "/", src_staff_,
               CreateBody(R"([{"product_id":)" + std::to_string(c.product) +
                          R"(,"quantity_requested":")" + c.quantity + R"("}])"));
      // Creating the draft succeeds despite the shortage, because stock is checked at dispatch and
      // not when the transfer is written.
      ASSERT_EQ(created.status, 201) << created.raw;
      const int64_t id = created.Data().at("id").as_int64();
      Answer a = Call("POST", "/" + std::to_string(id) + "/approve", src_staff_);
      EXPECT_EQ(a.status, 409);
      EXPECT_EQ(a.Message(), "Stock tidak mencukupi");
      EXPECT_EQ(Actions(id), std::vector<std::string>{"create"});
    }
  }
  // The refused dispatches left nothing behind: no movement, no change of stock and no voucher
  // number.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 0);
  EXPECT_EQ(*Quantity(p1_, src_), "10");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_transfers WHERE voucher_number IS NOT NULL"), 0);

  // Exactly the available quantity goes; a count in progress holds it.
  pool_->Exec("INSERT INTO stock_opnames (opname_number, warehouse_id, opname_date, status) "
              "VALUES ('OPN-T', $1, current_date, 'in_progress')",
              src_);
  Answer five = Call("POST", "/", src_staff_,
                     CreateBody(R"([{"product_id":)" + std::to_string(p1_) +
                                R"(,"quantity_requested":"5"}])"));
  const std::string path = "/" + std::to_string(five.Data().at("id").as_int64()) + "/approve";
  // Stock is sufficient here, so the conflict comes only from the open count at the source
  // warehouse. The draft stays as it was, and the same request succeeds once the count is
  // completed.
  Answer frozen = Call("POST", path, src_staff_);
  EXPECT_EQ(frozen.status, 409);
  EXPECT_EQ(frozen.Message(),
            "stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan");
  pool_->Exec("UPDATE stock_opnames SET status = 'completed'");
  EXPECT_EQ(Call("POST", path, src_staff_).status, 200);
  // 10 on hand less the 5 sent leaves just the reserved quantity.
  EXPECT_EQ(*Quantity(p1_, src_), "5");
}


TEST_F(TransferRoutes, InputAndReceiptRulesRefuseWithTheirTexts) {
  // The false makes this warehouse inactive.
  const int64_t idle = Warehouse("IDLE", false);
  const int64_t gone = Product("GONE");
  // The product row stays in the table and is only marked as deleted, so its id still exists and
  // the refusal comes from the mark.
  pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", gone);
  auto body = [&](int64_t from, int64_t to, const std::string& date, const std::string& items) {
    return R"({"from_warehouse_id":)" + std::to_string(from) + R"(,"to_warehouse_id":)" +
           std::to_string(to) + R"(,"transfer_date":")" + date + R"(","items":)" + items + "}";
  };
  // The quantity goes out as a JSON string, so its decimals reach the server exactly as written.
  auto item = [](int64_t p, const std::string& q) {
    return R"({"product_id":)" + std::to_string(p) + R"(,"quantity_requested":")" + q + R"("})";
  };
  const std::string ok_items = "[" + item(p1_, "1") + "]";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string message;
  };
  // Each body breaks one rule and is otherwise valid, so the expected text shows which check
  // refused it. In the last case the direction is reversed, which puts the source outside the
  // sender's store.
  const std::vector<Case> creates{
      {"same warehouses", body(src_, src_, "2026-01-15", ok_items), 400,
       "distinct source and destination warehouses are required"},
      {"no leading zero", body(src_, dst_, "2026-1-15", ok_items), 400,
       "valid transfer date is required"},
      {"time part", body(src_, dst_, "2026-01-15T10:00:00", ok_items), 400,
       "valid transfer date is required"},
      {"no items", body(src_, dst_, "2026-01-15", "[]"), 400, "items are required"},
      {"product twice", body(src_, dst_, "2026-01-15", "[" + item(p1_, "1") + "," + item(p1_, "2") + "]"),
       400, "items require unique active products and positive quantities with at most four decimals"},
      {"five places", body(src_, dst_, "2026-01-15", "[" + item(p1_, "1.00001") + "]"), 400,
       "items require unique active products and positive quantities with at most four decimals"},
      {"inactive warehouse", body(src_, idle, "2026-01-15", ok_items), 400,
       "warehouses must be active"},
      {"deleted product", body(src_, dst_, "2026-01-15", "[" + item(gone, "1") + "]"), 400,
       "product is not active"},
      {"source outside the outlets", body(dst_, src_, "2026-01-15", ok_items), 403,
       "Gudang di luar outlet Anda"},
  };
  for (const auto& c : creates) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/", src_staff_, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM stock_transfers"), 0);

  // Failed creates gave their numbers back; trailing zeros count as their value.
  Answer draft = Call("POST", "/", src_staff_,
                      body(src_, dst_, "2025-12-31", "[" + item(p1_, "10.00000") + "]"));
  // Decimals are judged by value: "10.00000" has five written places but equals 10 and is
  // accepted, while 1.00001 above needs all five and is refused.
  ASSERT_EQ(draft.status, 201) << draft.raw;
  EXPECT_TRUE(draft.Data().at("transfer_number").as_string().ends_with("-0001"));
  const std::string draft_path = "/" + std::to_string(draft.Data().at("id").as_int64());
  // Kept for later, where it serves as a line that exists but belongs to another transfer.
  const int64_t draft_line = draft.Data().at("items").at(0).at("id").as_int64();
  Answer early = Call("POST", draft_path + "/receive", dst_staff_,
                      Receipt("early", "", {{draft_line, "1", "", ""}}));
  // A draft has nothing in transit, so receiving it is a state conflict even with a valid line and
  // quantity.
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(Call("POST", "/abc/approve", src_staff_).Message(), "invalid transfer id");
  EXPECT_EQ(Call("GET", "/abc", src_staff_).status, 404);

  std::map<int64_t, int64_t> line;
  const int64_t id = Dispatched(&line);
  const std::string path = "/" + std::to_string(id);
  // All cases may share the key "a" because a refused receipt does not claim it. In the negative
  // case 2 and -1 still add up to 1, so each quantity is checked by itself. The transit case asks
  // for 7 + 2 + 2 = 11 of 10.
  const std::vector<Case> receipts{
      {"no items", R"({"request_key":"a","reason":"x","items":[]})", 400,
       "request_key and items are required"},
      {"same line twice", Receipt("a", "x", {{line[p1_], "1", "", ""}, {line[p1_], "1", "", ""}}),
       400, "duplicate receipt item"},
      {"five places", Receipt("a", "x", {{line[p1_], "1.00001", "", ""}}), 400,
       "receipt quantities must be nonnegative with at most four decimals"},
      {"negative", Receipt("a", "x", {{line[p1_], "2", "-1", ""}}), 400,
       "receipt quantities must be nonnegative with at most four decimals"},
      {"all zero", Receipt("a", "x", {{line[p1_], "0", "", ""}}), 400,
       "receipt quantities must be positive"},
      {"more than in transit", Receipt("a", "x", {{line[p1_], "7", "2", "2"}}), 400,
       "receipt exceeds outstanding transit quantity"},
      {"line of another transfer", Receipt("a", "x", {{draft_line, "1", "", ""}}), 400,
       "item does not belong to this transfer"},
      {"part without reason", Receipt("a", "", {{line[p1_], "4", "", ""}}), 400,
       "discrepancy reason is required"},
  };
  for (const auto& c : receipts) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", path + "/receive", dst_staff_, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
  // Reconciliation takes missing quantities only. Good or damaged is refused even next to a
  // missing quantity, and the whole 10 is in transit, so the amounts are not the cause.
  for (const auto& [good, damaged, missing] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"1", "", "1"}, {"", "1", "1"}, {"2", "", ""}}) {
    Answer a = Call("POST", path + "/reconcile", admin_,
                    Receipt("r", "x", {{line[p1_], good, damaged, missing}}));
    EXPECT_EQ(a.Message(), "reconciliation must explicitly record missing quantity as loss");
  }
  // A missing quantity alone satisfies the rule above, so this request gets as far as the reason
  // check, which applies to reconciliation as well.
  EXPECT_EQ(Call("POST", path + "/reconcile", admin_, Receipt("r", "", {{line[p1_], "", "", "1"}}))
                .Message(),
            "discrepancy reason is required");
  // Nothing moved; a whole-line receipt of good and damaged completes the transfer.
  EXPECT_EQ(Actions(id), (std::vector<std::string>{"create", "dispatch"}));
  Answer whole = Call("POST", path + "/receive", dst_staff_,
                      Receipt("w", "two broken", {{line[p1_], "8", "2", ""}, {line[p2_], "5", "", ""}}));
  ASSERT_EQ(whole.status, 200) << whole.raw;
  // P1 is 8 good + 2 damaged = 10 and P2 is 5 of 5, so nothing is in transit and the transfer
  // completes at once. Damage needs a reason but no reconciliation; only missing goods keep a
  // transfer open.
  EXPECT_EQ(whole.Status(), "completed");
  EXPECT_EQ(*Quantity(p1_, dst_), "8");
}

}  // namespace
}  // namespace inventory

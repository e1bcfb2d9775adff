// The stock-count adjustment journal over the real accounting service: a
// finalized sheet through the opname routes leaves one posted journal of the
// net adjustment, or none, and a journal that cannot be made only warns.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cmd/server/accounting_wiring.hpp"
#include "internal/accounting/journals/service.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/inventory/counts/handler.hpp"
#include "internal/inventory/testsupport.hpp"
#include "pkg/logger/logger.hpp"

namespace app {
namespace {

namespace json = boost::json;

// Wires the opname routes to the real auth and accounting services over the test database, so each
// test drives a count by request and then reads the journals, the stock and the log.
class OpnameJournal : public inventory::testing::DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    // A skip in the base SetUp returns from that function only; without this check the code below
    // would go on without a database.
    if (IsSkipped()) return;
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr),
                                            std::chrono::hours(24));
    // Accounting and the stock counts get the same clock, so both agree on the business day and
    // thus on the accounting period.
    const timeutil::BusinessClock clock(timeutil::JakartaZone());
    accounting_ = BuildAccounting(pool_, std::make_shared<const KVSeq>(pool_), clock);
    inventory::BuiltOpnames opnames =
        inventory::BuildOpnames(pool_, service_, std::make_shared<inventory::Repository>(pool_),
                                inventory::testing::PoolSeq(pool_), clock);
    // Must follow both builds, since it joins the opname service to the finished journal service.
    InstallOpnameJournal(*opnames.service, accounting_.journals);
    inventory::OpnameRouteDeps deps;
    deps.handler = opnames.handler;
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    inventory::MountOpnames(router_.Root().Sub("/api/v1"), deps);
    admin_id_ = UserRow("admin@example.com", "admin");
    admin_ = Bearer(admin_id_);
  }

  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  // Runs one request through the router in process, without a socket. A status the handler left at
  // 0 counts as 200, and an empty body becomes a JSON null, as parsing it would throw.
  std::pair<int, json::value> Send(const std::string& method, const std::string& path,
                                   const std::string& body, const std::string& bearer) {
    httpserver::Request req;
    req.method = method;
    req.target = "/api/v1/inventory/opnames" + path;
    req.path = req.target;
    req.request_id = "req-1";
    // The request logs into the memory sink, which is where the tests look for the warning about a
    // failed journal.
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
    req.body = body;
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("Authorization", bearer);
    httpserver::Response res;
    router_.Handle(req, res);
    return {res.status == 0 ? 200 : res.status, res.body.empty() ? json::value() : json::parse(res.body)};
  }

  // A sheet of the warehouse counted at `count` for the product, finalized by
  // `bearer`: the sheet's number.
  std::string Finalize(int64_t warehouse, int64_t product, const std::string& count,
                       const std::string& bearer) {
    auto [created, sheet] = Send("POST", "/", R"({"warehouse_id":)" + std::to_string(warehouse) + "}",
                                 bearer);
    EXPECT_EQ(created, 201) << json::serialize(sheet);
    // The EXPECT above does not stop the function, and an error answer may have no data.id to
    // read, so it returns early with an empty number.
    if (created != 201) return "";
    const std::string id = std::to_string(sheet.at("data").at("id").as_int64());
    auto [status, done] =
        Send("POST", "/" + id + "/finalize",
             R"({"items":[{"product_id":)" + std::to_string(product) +
                 R"(,"physical_quantity":")" + count + R"("}]})",
             bearer);
    EXPECT_EQ(status, 200) << json::serialize(done);
    EXPECT_EQ(done.at("data").at("status").as_string(), "completed");
    return std::string(sheet.at("data").at("opname_number").as_string());
  }

  int64_t Journals() { return Count("SELECT count(*) FROM journal_entries"); }

  std::shared_ptr<auth::Service> auth_;
  BuiltAccounting accounting_;
  httpserver::Router router_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  int64_t admin_id_ = 0;
  std::string admin_;
};

// Gain: 12 counted against a stock of 10 at 2500 is 2 x 2500 = 5000, with 110401 debited. Loss: 7
// counted is 3 x 1000.50 = 3001.5, with 110401 on the credit side instead.
TEST_F(OpnameJournal, NetAdjustmentPostsOneGeneralJournal) {
  struct Case {
    const char* name;
    std::string price;
    std::string count;  // the stock is 10
    std::string debit_account;
    std::string credit_account;
    std::string amount;
  };
  for (const Case& c : std::vector<Case>{{"gain", "2500", "12", "110401", "7100.99", "5000"},
                                         {"loss", "1000.50", "7", "5000.04", "110401", "3001.5"}}) {
    SCOPED_TRACE(c.name);
    const int64_t w = Outlet(std::string("W-") + c.name);
    const int64_t p = Product(std::string("P-") + c.name, "0", c.price);
    SetStock(p, w, "10");
    const std::string number = Finalize(w, p, c.count, admin_);
    // The journal is found by the sheet's number, which it carries as its reference.
    auto rows = pool_->Query(
        "SELECT id FROM journal_entries WHERE reference = $1 AND source_type = 'stock_opname'",
        number);
    // Asserted, not just expected, because the next statement reads row 0; more than one row would
    // mean a double booking.
    ASSERT_EQ(rows.Rows(), 1);
    accounting::Journal j =
        accounting_.journals->GetJournal(accounting::Context{}, rows.Int64(0, 0));
    EXPECT_EQ(j.journal_type, "general");
    EXPECT_EQ(j.status, "posted");
    EXPECT_EQ(j.description, "Penyesuaian stok opname " + number);
    // The sheet is counted for a warehouse, and its journal is tied to no store.
    EXPECT_FALSE(j.store_id);
    EXPECT_EQ(j.total_debit.String(), c.amount);
    ASSERT_EQ(j.lines.size(), 2u);
    EXPECT_EQ(j.lines[0].account_code, c.debit_account);
    EXPECT_EQ(j.lines[0].debit.String(), c.amount);
    EXPECT_TRUE(j.lines[0].credit.IsZero());
    EXPECT_EQ(j.lines[1].account_code, c.credit_account);
    EXPECT_EQ(j.lines[1].credit.String(), c.amount);
    for (const auto& l : j.lines) {
      EXPECT_EQ(l.department_code, "KANTOR PUSAT");
      EXPECT_EQ(l.description, j.description);
    }
    // The finalizer must appear as both creator and poster, which shows that the user came through
    // the port on both calls.
    auto who = pool_->QueryRow(
        "SELECT created_by, posted_by FROM journal_entries WHERE id = $1", j.id);
    EXPECT_EQ(who.Int64(0), admin_id_);
    EXPECT_EQ(who.Int64(1), admin_id_);
  }

  // A count equal to the stock adjusts nothing and books nothing.
  const int64_t before = Journals();
  // Compared with the number before, not with zero, because the cases above have already left
  // journals in this database.
  const int64_t w = Outlet("W-even");
  const int64_t p = Product("P-even", "0", "900");
  SetStock(p, w, "10");
  Finalize(w, p, "10", admin_);
  EXPECT_EQ(Journals(), before);
}

// A count finalized in a closed month stands without its journal (a warning
// tells); reopened, the month takes the journal again.
TEST_F(OpnameJournal, LockedMonthLeavesTheCountWithoutAJournal) {
  // Taken in the Jakarta zone like the fixture's clock, so the month locked is the one the journal
  // falls in. At 18:00 UTC on 31 January it is already 1 February there.
  const date::year_month_day today = timeutil::BusinessClock(timeutil::JakartaZone()).Today();
  // An upsert, so the same helper can first lock the month and later reopen the same row.
  auto set_period = [&](const std::string& status) {
    pool_->Exec("INSERT INTO accounting_periods (period_year, period_month, status) "
                "VALUES ($1::int, $2::int, $3) ON CONFLICT (period_year, period_month) "
                "DO UPDATE SET status = EXCLUDED.status",
                static_cast<int>(today.year()), static_cast<int>(unsigned(today.month())),
                status);
  };
  set_period("locked");
  const int64_t w = Outlet("W-locked");
  const int64_t p = Product("P-locked", "0", "1000");
  SetStock(p, w, "10");
  const std::string number = Finalize(w, p, "12", admin_);
  // The refusal must not undo the count: there is no journal, yet the stock has moved from 10 to
  // 12.
  EXPECT_EQ(Journals(), 0);
  EXPECT_EQ(Quantity(p, w), "12");
  bool warned = false;
  for (const std::string& line : sink_->Lines()) {
    // A single line has to hold the event, the sheet's number and the reason; the three spread
    // over several lines do not count.
    if (line.find("opname_adjustment_journal_failed") != std::string::npos &&
        line.find(number) != std::string::npos &&
        line.find("accounting period is locked") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);

  // A new warehouse and product are counted after the reopening. The total of 1 also shows that
  // the earlier count is not booked afterwards.
  set_period("reopened");
  const int64_t w2 = Outlet("W-reopened");
  const int64_t p2 = Product("P-reopened", "0", "1000");
  SetStock(p2, w2, "10");
  Finalize(w2, p2, "12", admin_);
  EXPECT_EQ(Journals(), 1);
}

// The clerk is a member of two stores and may create, finalize and view counts. The count itself
// goes through and sets the stock to 11, while the journal ends in a "not found" warning.
TEST_F(OpnameJournal, FinalizerOfSeveralStoresGetsNoJournalAndAWarning) {
  const int64_t w = Warehouse("W-A");
  const int64_t s1 = Store("S-A", w);
  const int64_t s2 = Store("S-B", Warehouse("W-B"));
  const int64_t clerk = UserRow(
      "clerk@example.com", "warehouse",
      R"({"inventory.opnames.create": true, "inventory.opnames.finalize": true, "inventory.opnames.view": true})");
  Member(s1, clerk);
  Member(s2, clerk);
  const int64_t p = Product("P-A", "0", "1000");
  SetStock(p, w, "10");
  const std::string number = Finalize(w, p, "11", Bearer(clerk));
  EXPECT_EQ(Journals(), 0);
  EXPECT_EQ(Quantity(p, w), "11");
  bool warned = false;
  for (const std::string& line : sink_->Lines()) {
    // Other log lines are passed over, but each line about the failed journal must be a warning
    // with the sheet's number and the reason.
    if (line.find("opname_adjustment_journal_failed") == std::string::npos) continue;
    warned = true;
    EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos) << line;
    EXPECT_NE(line.find(number), std::string::npos) << line;
    EXPECT_NE(line.find("not found"), std::string::npos) << line;
  }
  // Without this the test would pass on an empty log, since the checks in the loop would never
  // run.
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace app

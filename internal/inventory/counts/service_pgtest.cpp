// Stock counts against the real database: the snapshot, counts, the freeze,
// finalization with its journal request, and finalization under concurrency.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/inventory/counts/service.hpp"
#include "internal/inventory/testsupport.hpp"
#include "internal/inventory/transfers/service.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/locks.hpp"

namespace inventory {
namespace {

using decimal::Decimal;
using testing::AdminDBTest;
using testing::D;
using testing::Failure;
using testing::TodayCompact;

// Exercises stock counts end to end on real tables, with a recording function in place of
// accounting. The tests drive OpnameService through the fixture's small wrappers, then check the
// sheet, the stock rows, the movement ledger and the recorded journal requests against each other.
// The recordings, their mutex and the failure switch are shared fixture state, because
// finalizations may run on several threads. The concurrency tests hold database locks on purpose
// and wait for a known number of blocked sessions before letting go, so the interleaving does not
// depend on timing.
struct HookCall {
  std::string number;
  int64_t warehouse_id = 0;
  // Kept as text; the test that checks it parses it back with D and so compares values, not
  // spellings.
  std::string amount;
  std::optional<int64_t> user_id;
};

// Builds a fresh OpnameService for each test on top of the admin fixture, with a hook that records
// journal requests instead of booking them.
class Opnames : public AdminDBTest {
 protected:
  // The base setup may skip the test, and SetUp still continues after that call returns, so the
  // service is built only when the test is really going to run.
  void SetUp() override {
    AdminDBTest::SetUp();
    if (IsSkipped()) return;
    opnames_ = NewOpnames(service_);
  }
  // The stock writer is a parameter so that a test can swap in one with other rules; the hook, the
  // pool and the number sequence stay the same for each service built here.
  std::shared_ptr<OpnameService> NewOpnames(std::shared_ptr<const Service> inventory) {
    auto s = std::make_shared<OpnameService>(
        std::make_shared<OpnameRepository>(pool_), std::make_shared<Repository>(pool_),
        std::move(inventory), testing::PoolSeq(pool_),
        timeutil::BusinessClock(timeutil::JakartaZone()));
    // The lambda captures the fixture, so a service made here must not finalize after the fixture
    // is gone.
    s->WithAccounting([this](const Context&, const std::string& number, int64_t warehouse,
                             const Decimal& amount, std::optional<int64_t> user) {
      // Finalizations on different threads can reach the hook together, and the vector is not safe
      // for concurrent pushes.
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the possible throw, so a request that fails still counts as one call.
      hook_calls_.push_back({number, warehouse, amount.String(), user});
      if (hook_fails_) throw errors::Text("accounting unavailable");
      return std::string("JU-1");
    });
    return s;
  }
  // The sheet comes back without its lines; tests read those through Line or OpnameItems.
  Opname Create(int64_t warehouse, std::string date = "") {
    OpnameInput in;
    in.warehouse_id = warehouse;
    in.opname_date = std::move(date);
    return opnames_->OpnameCreate(admin_, in);
  }
  // Order and duplicates are passed on unchanged, which lets a test check that the later entry for
  // a product wins. A nullopt count leaves physical_quantity unset, which clears a count entered
  // earlier.
  void Counts(int64_t sheet, std::vector<std::pair<int64_t, std::optional<std::string>>> counts) {
    std::vector<OpnameItemInput> in;
    for (auto& [product, qty] : counts) {
      OpnameItemInput e;
      e.product_id = product;
      if (qty) e.physical_quantity = D(*qty);
      in.push_back(e);
    }
    opnames_->OpnameSetPhysical(admin_, sheet, in);
  }
  // Reads the lines afresh on each call, so it shows what is committed. It gives nullopt for a
  // product that is not on the sheet; callers that dereference the result directly rely on the
  // line being there.
  std::optional<OpnameItem> Line(int64_t sheet, int64_t product) {
    for (auto& l : opnames_->OpnameItems(admin_, sheet)) {
      if (l.product_id == product) return l;
    }
    return std::nullopt;
  }
  // Each stock row equals the sum of its ledger, and the ledger is a chain.
  void ExpectLedgerMatchesStock() {
    // COALESCE turns a row without movements into a sum of 0. Stock must therefore have been
    // seeded through StockIn: SetStock leaves no movement behind, and a row it set to 5 would
    // compare 5 with 0.
    auto res = pool_->Query(
        "SELECT s.product_id, s.warehouse_id, s.quantity::text, "
        "COALESCE((SELECT sum(m.quantity_after - m.quantity_before) FROM stock_movements m "
        "WHERE m.product_id = s.product_id AND m.warehouse_id = s.warehouse_id), 0)::text "
        "FROM stocks s");
    for (int r = 0; r < res.Rows(); ++r) {
      EXPECT_EQ(D(res.Text(r, 2)), D(res.Text(r, 3))) << "product " << res.Int64(r, 0);
    }
    // Each movement must start at the quantity where the previous one for the same product and
    // warehouse ended. The first movement of a pair has no predecessor, so lag gives null and the
    // row is left out.
    EXPECT_EQ(Count("SELECT count(*) FROM (SELECT quantity_before, lag(quantity_after) OVER "
                    "(PARTITION BY product_id, warehouse_id ORDER BY id) AS prev "
                    "FROM stock_movements) c WHERE prev IS NOT NULL AND prev <> quantity_before"),
              0);
  }

  std::shared_ptr<OpnameService> opnames_;
  std::mutex mu_;
  // Written under mu_. The tests read it without the lock, which holds only because they do so
  // after the finalizing threads have been joined.
  std::vector<HookCall> hook_calls_;
  bool hook_fails_ = false;
};

// Covers which products get a line: unstocked and inactive ones appear with 0, negative stock is
// copied as it stands, and a deleted product is left out even though it still has 9 in stock.
TEST_F(Opnames, CreationCopiesTheWarehouseIntoTheSheet) {
  int64_t w = Outlet("W1");
  int64_t stocked = Product("A1");
  int64_t negative = Product("A2");
  int64_t reserved = Product("A3");
  int64_t unstocked = Product("A4");
  int64_t inactive = Product("A5");
  int64_t deleted = Product("A6");
  pool_->Exec("UPDATE products SET is_active = false WHERE id = $1", inactive);
  pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", deleted);
  SetStock(stocked, w, "12.5");
  SetStock(negative, w, "-3");
  // The reserved 4 is not subtracted; the sheet must show the full 10.
  SetStock(reserved, w, "10", "4");
  SetStock(deleted, w, "9");

  Opname o = Create(w, "2026-02-10");
  EXPECT_EQ(o.opname_number, "OPN-" + TodayCompact() + "-0001");
  EXPECT_EQ(o.status, "in_progress");
  EXPECT_EQ(o.opname_date, "2026-02-10");
  EXPECT_EQ(o.created_by, admin_id_);
  EXPECT_TRUE(o.items.empty());
  // A second sheet for the same warehouse is accepted while the first is still open, and it takes
  // the next number.
  EXPECT_EQ(Create(w).opname_number, "OPN-" + TodayCompact() + "-0002");

  std::map<int64_t, std::string> got;
  for (const auto& l : opnames_->OpnameItems(admin_, o.id)) {
    got[l.product_id] = l.system_quantity.String();
    // An uncounted line has no difference at all, which is not the same as a difference of 0.
    EXPECT_FALSE(l.physical_quantity.has_value());
    EXPECT_FALSE(l.Difference().has_value());
  }
  std::map<int64_t, std::string> want = {
      {stocked, "12.5"}, {negative, "-3"}, {reserved, "10"}, {unstocked, "0"}, {inactive, "0"}};
  EXPECT_EQ(got, want);
  Opname read = opnames_->OpnameByID(admin_, o.id);
  EXPECT_EQ(read.opname_date, "2026-02-10");
  EXPECT_EQ(read.status, "in_progress");
}

TEST_F(Opnames, CreationRefusals) {
  int64_t w = Outlet("W1");
  int64_t inactive_wh = Warehouse("W2", false);
  Product("A1");
  int64_t clerk = UserRow("clerk@example.com", "warehouse");
  int64_t other_store = Store("S-OTHER", Outlet("W3"));
  // This caller's only store belongs to W3, so W1 lies outside the caller's outlets.
  Context scoped = Caller(clerk, "warehouse", std::nullopt, std::vector<int64_t>{other_store});

  OpnameInput none;
  EXPECT_EQ(Failure([&] { opnames_->OpnameCreate(admin_, none); }), "warehouse is required");
  OpnameInput outside;
  outside.warehouse_id = w;
  EXPECT_EQ(Failure([&] { opnames_->OpnameCreate(scoped, outside); }),
            "warehouse outside your outlet");
  // An impossible date is written as null and refused; its number stays used.
  EXPECT_NE(Failure([&] { Create(w, "2026-02-30"); }), "");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_opnames"), 0);
  // The number is drawn on its own statement, outside the creation's transaction, so the refused
  // date used up 0001 and this sheet gets 0002.
  EXPECT_EQ(Create(w).opname_number, "OPN-" + TodayCompact() + "-0002");
  // A warehouse no active store names gets an empty sheet that still freezes it.
  Opname empty = Create(inactive_wh);
  EXPECT_TRUE(opnames_->OpnameItems(admin_, empty.id).empty());
  // The product is created after the sheet and has no line on it, yet the write is refused: the
  // freeze covers the warehouse, not the listed products.
  EXPECT_EQ(Failure([&] { service_->StockIn(admin_, Product("A9"), inactive_wh, D("1"),
                                            std::nullopt); }),
            "stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan");
}

TEST_F(Opnames, CountsAreAllOrNothingAndOnlyWhileInProgress) {
  int64_t w = Outlet("W1");
  int64_t a = Product("A1");
  int64_t b = Product("A2");
  int64_t stranger = Product("A3");
  SetStock(a, w, "10");
  SetStock(b, w, "5");
  Opname o = Create(w);
  // Creation gave this product a line as well, so the line is removed to get an existing product
  // that is not on the sheet.
  pool_->Exec("DELETE FROM stock_opname_items WHERE product_id = $1", stranger);

  // The unknown product comes last, after two valid entries, so the nulls checked next prove that
  // writes already made were rolled back.
  EXPECT_EQ(Failure([&] { Counts(o.id, {{a, "1"}, {b, "2"}, {stranger, "3"}}); }), "not found");
  EXPECT_FALSE(Line(o.id, a)->physical_quantity.has_value());
  EXPECT_FALSE(Line(o.id, b)->physical_quantity.has_value());

  Counts(o.id, {{a, "12.345"}, {b, "4"}, {b, "6"}});
  // Counts are kept to two decimals: 12.345 is stored as 12.35, and the difference is taken from
  // the stored value, 12.35 - 10 = 2.35.
  EXPECT_EQ(Line(o.id, a)->physical_quantity->String(), "12.35");
  EXPECT_EQ(Line(o.id, a)->Difference()->String(), "2.35");
  EXPECT_EQ(Line(o.id, b)->physical_quantity->String(), "6");  // the later entry wins
  Counts(o.id, {{b, std::nullopt}});
  EXPECT_FALSE(Line(o.id, b)->Difference().has_value());
  // The sheet is looked up even when there are no entries, so an empty list still reports a
  // missing sheet, and further down a completed one.
  EXPECT_EQ(Failure([&] { Counts(99999, {}); }), "not found");

  opnames_->OpnameFinalize(admin_, o.id);
  EXPECT_EQ(Failure([&] { Counts(o.id, {{a, "1"}}); }), "invalid state transition");
  EXPECT_EQ(Failure([&] { Counts(o.id, {}); }), "invalid state transition");
}

TEST_F(Opnames, TheSheetFreezesManualWritesButNotLedgerAppends) {
  int64_t w = Outlet("W1");
  int64_t other = Outlet("W2");
  int64_t p = Product("A1");
  SetStock(p, w, "10");
  Opname o = Create(w);
  const std::string frozen =
      "stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan";

  EXPECT_EQ(Failure([&] { service_->StockIn(admin_, p, w, D("1"), std::nullopt); }), frozen);
  EXPECT_EQ(Failure([&] { service_->StockOut(admin_, p, w, D("1"), std::nullopt); }), frozen);
  // Both legs of a transfer are tried, since neither taking stock out nor bringing it in may pass
  // the freeze.
  for (const char* type : {"transfer_out", "transfer_in"}) {
    SCOPED_TRACE(type);
    StockChange c;
    c.product_id = p;
    c.warehouse_id = w;
    c.change = D(std::string(type) == "transfer_out" ? "-1" : "1");
    c.movement_type = type;
    EXPECT_EQ(Failure([&] {
                // The transaction is never committed and ends with the lambda, so each type starts
                // from the same state.
                auto tx = pool_->Begin();
                service_->AdjustStockOn(admin_, *tx, c);
              }),
              frozen);
  }
  EXPECT_NO_THROW(service_->StockIn(admin_, p, other, D("1"), std::nullopt));

  // A sale locks and changes the row itself and appends through MovementInTx.
  {
    auto tx = pool_->Begin();
    tx->Exec("UPDATE stocks SET quantity = quantity - 2 WHERE product_id = $1 AND "
             "warehouse_id = $2",
             p, w);
    Movement m;
    m.movement_number = "SM-SALE-1";
    m.product_id = p;
    m.warehouse_id = w;
    m.movement_type = "stock_out";
    m.quantity = D("2");
    m.quantity_before = D("10");
    m.quantity_after = D("8");
    EXPECT_NO_THROW(service_->MovementInTx(*tx, m));
    tx->Commit();
  }
  EXPECT_EQ(Quantity(p, w), "8");

  // Nothing was counted, so this finalization changes no stock; it only completes the sheet, and
  // that lifts the freeze.
  opnames_->OpnameFinalize(admin_, o.id);
  EXPECT_NO_THROW(service_->StockIn(admin_, p, w, D("1"), std::nullopt));
}

// Takes five lines through one finalization: a gain, a loss, an equal count, an uncounted line and
// one whose stock moved after the snapshot. Only lines with a counted, nonzero difference may
// produce a movement.
TEST_F(Opnames, FinalizationBooksTheCountedDifferences) {
  int64_t w = Outlet("W1");
  int64_t gain = Product("A1", "0", "1000");
  int64_t loss = Product("A2", "0", "250.50");
  int64_t same = Product("A3", "0", "10");
  int64_t uncounted = Product("A4", "0", "10");
  int64_t moved = Product("A5", "0", "100");
  SetStock(gain, w, "10");
  SetStock(loss, w, "8");
  SetStock(same, w, "3");
  SetStock(uncounted, w, "7");
  SetStock(moved, w, "20");
  Opname o = Create(w);
  std::vector<OpnameItemInput> counts;
  for (auto [p, q, note] : std::vector<std::tuple<int64_t, const char*, const char*>>{
           {gain, "12.5", "rak atas"}, {loss, "6", ""}, {same, "3", ""}, {moved, "18", ""}}) {
    OpnameItemInput e;
    e.product_id = p;
    e.physical_quantity = D(q);
    if (*note) e.notes = std::string(note);
    counts.push_back(e);
  }
  opnames_->OpnameSetPhysical(admin_, o.id, counts);
  // A sale while the sheet is open: the row ends at its quantity plus the difference.
  pool_->Exec("UPDATE stocks SET quantity = 15 WHERE product_id = $1 AND warehouse_id = $2",
              moved, w);

  // Gain, loss and moved are adjusted; the equal count has difference 0 and the uncounted line has
  // none, so neither is included.
  EXPECT_EQ(opnames_->OpnameFinalize(admin_, o.id), 3);
  EXPECT_EQ(Quantity(gain, w), "12.5");
  EXPECT_EQ(Quantity(loss, w), "6");
  EXPECT_EQ(Quantity(same, w), "3");
  EXPECT_EQ(Quantity(uncounted, w), "7");
  // The difference is measured against the snapshot and applied to the current row: 15 + (18 - 20)
  // = 13, not the counted 18. Writing the count itself would undo the sale.
  EXPECT_EQ(Quantity(moved, w), "13");
  Opname done = opnames_->OpnameByID(admin_, o.id);
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.approved_by, admin_id_);

  auto res = pool_->Query(
      "SELECT product_id, movement_type, reference_type, reference_id, notes, quantity::text, "
      "created_by FROM stock_movements ORDER BY product_id");
  ASSERT_EQ(res.Rows(), 3);
  const std::string note = "Penyesuaian stok opname " + o.opname_number;
  // Expected in product id order, to match the query. An entry's note is appended in brackets, and
  // a line without one gets the plain text.
  std::vector<std::pair<int64_t, std::string>> want = {
      {gain, note + " (rak atas)"}, {loss, note}, {moved, note}};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(res.Int64(r, 0), want[r].first);
    EXPECT_EQ(res.String(r, 1), "opname");
    EXPECT_EQ(res.String(r, 2), "stock_opname");
    EXPECT_EQ(res.Int64(r, 3), o.id);
    EXPECT_EQ(res.String(r, 4), want[r].second);
    EXPECT_EQ(res.Int64(r, 6), admin_id_);
  }
  // 2.5 x 1000 - 2 x 250.50 - 2 x 100, for the finalizing user.
  ASSERT_EQ(hook_calls_.size(), 1u);
  EXPECT_EQ(hook_calls_[0].number, o.opname_number);
  EXPECT_EQ(hook_calls_[0].warehouse_id, w);
  EXPECT_EQ(D(hook_calls_[0].amount), D("1799"));
  EXPECT_EQ(hook_calls_[0].user_id, admin_id_);
  EXPECT_NO_THROW(service_->StockIn(admin_, gain, w, D("1"), std::nullopt));

  // A repeated finalization has its own error, unlike entering counts on a completed sheet, which
  // answers with the general state error.
  EXPECT_EQ(Failure([&] { opnames_->OpnameFinalize(admin_, o.id); }), "opname already completed");
}

TEST_F(Opnames, NoJournalForAZeroAmountAndAFailedJournalLeavesTheCountStanding) {
  int64_t w = Outlet("W1");
  int64_t up = Product("A1", "0", "10");
  int64_t down = Product("A2", "0", "20");
  int64_t free_item = Product("A3", "0", "0");
  SetStock(up, w, "5");
  SetStock(down, w, "5");
  SetStock(free_item, w, "5");

  Opname balanced = Create(w);
  Counts(balanced.id, {{up, "7"}, {down, "4"}, {free_item, "9"}});  // +20 - 20 + 0
  // All three lines are adjusted and counted although their values cancel out; only the journal
  // request is dropped when the total is 0.
  EXPECT_EQ(opnames_->OpnameFinalize(admin_, balanced.id), 3);
  EXPECT_TRUE(hook_calls_.empty());

  Opname empty = Create(w);
  EXPECT_EQ(opnames_->OpnameFinalize(admin_, empty.id), 0);
  EXPECT_TRUE(hook_calls_.empty());

  hook_fails_ = true;
  auto sink = std::make_shared<logger::MemorySink>();
  logger::Logger log(logger::Level::Debug, sink);
  Opname failing = Create(w);
  // Stock of this product is 7 after the first sheet, so counting 6 gives a nonzero amount and the
  // hook is called.
  Counts(failing.id, {{up, "6"}});
  EXPECT_EQ(opnames_->OpnameFinalize(admin_, failing.id, &log), 1);
  // The journal is requested after the commit, so its failure cannot take back the completed
  // sheet.
  EXPECT_EQ(opnames_->OpnameByID(admin_, failing.id).status, "completed");
  ASSERT_EQ(hook_calls_.size(), 1u);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"level\":\"WARN\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(failing.opname_number), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("accounting unavailable"), std::string::npos) << lines[0];
}

// Finalization is one transaction: when a single line is refused, the lines that were acceptable
// must not be booked either.
TEST_F(Opnames, ARefusedAdjustmentLeavesTheSheetInProgress) {
  auto strict = NewService(false);
  // Replaces the fixture's service, so Create and Counts below also run on the strict stock
  // writer.
  opnames_ = NewOpnames(strict);
  int64_t w = Outlet("W1");
  int64_t a = Product("A1", "0", "10");
  int64_t b = Product("A2", "0", "10");
  SetStock(a, w, "5");
  SetStock(b, w, "5");
  Opname o = Create(w);
  // The first product would go from 5 to 9 without trouble; the second would end at -1, which this
  // writer refuses. The first staying at 5 shows the rollback.
  Counts(o.id, {{a, "9"}, {b, "-1"}});
  EXPECT_EQ(Failure([&] { opnames_->OpnameFinalize(admin_, o.id); }), "stock insufficient");
  EXPECT_EQ(opnames_->OpnameByID(admin_, o.id).status, "in_progress");
  EXPECT_EQ(Quantity(a, w), "5");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 0);
  EXPECT_TRUE(hook_calls_.empty());
}

TEST_F(Opnames, ScopedCallersListOneWarehouseAndAreGuarded) {
  int64_t w1 = Outlet("W1");
  int64_t w2 = Warehouse("W2");
  int64_t w3 = Outlet("W3");
  int64_t s1 = pool_->QueryRow("SELECT id FROM stores WHERE warehouse_id = $1", w1).Int64(0);
  int64_t s2 = Store("S-W2", w2);
  int64_t clerk = UserRow("clerk@example.com", "warehouse");
  Context scoped = Caller(clerk, "warehouse", std::nullopt, std::vector<int64_t>{s1, s2});
  Opname a = Create(w1);
  Opname b = Create(w2);
  Opname c = Create(w3);
  // Completed on purpose: the scoped finalization below must answer with the warehouse guard, not
  // with "already completed", so the guard has to come first.
  opnames_->OpnameFinalize(admin_, c.id);

  OpnameFilter f;
  // The caller may see both W1 and W2 and asks for W2, but the list is pinned to W1, the warehouse
  // of the first store in the scope. The page size of 500 is not accepted either and comes back as
  // 20.
  f.warehouse_id = w2;
  f.per_page = 500;
  ListResult<Opname> page = opnames_->ListOpnames(scoped, f);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].id, a.id);
  EXPECT_EQ(page.items[0].warehouse_name, "Gudang W1");
  EXPECT_EQ(page.per_page, 20);
  // Reading by id is wider than the list: a sheet of the second warehouse in the scope is allowed.
  EXPECT_EQ(opnames_->OpnameByID(scoped, b.id).id, b.id);
  EXPECT_EQ(Failure([&] { opnames_->OpnameByID(scoped, c.id); }), "warehouse outside your outlet");
  EXPECT_EQ(Failure([&] { opnames_->OpnameFinalize(scoped, c.id); }),
            "warehouse outside your outlet");

  OpnameFilter all;
  all.status = "in_progress";
  page = opnames_->ListOpnames(admin_, all);
  ASSERT_EQ(page.total, 2);
  EXPECT_EQ(page.items[0].id, b.id);  // newest first
  EXPECT_EQ(page.items[1].id, a.id);
}

TEST_F(Opnames, TwoConcurrentFinalizationsRunOneAfterTheOther) {
  int64_t w = Outlet("W1");
  int64_t p = Product("A1", "0", "10");
  SetStock(p, w, "5");
  Opname o = Create(w);
  Counts(o.id, {{p, "8"}});

  // Hold the sheet so that both finalizations queue on its lock.
  auto holder = pool_->Begin();
  holder->Exec("SELECT 1 FROM stock_opnames WHERE id = $1 FOR UPDATE", o.id);
  std::vector<std::string> outcomes(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back(
        [&, i] { outcomes[i] = Failure([&] { opnames_->OpnameFinalize(admin_, o.id); }); });
  }
  // Releasing the sheet before both sessions are blocked on it could let one finish before the
  // other starts, and the test would no longer cover the race.
  testdb::WaitForLockWaiters(*pool_, {.sessions = 2});
  holder->Commit();
  for (auto& t : threads) t.join();
  // Either thread may win, so the outcomes are sorted; the empty string, meaning success, comes
  // first.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"", "opname already completed"}));
  EXPECT_EQ(Quantity(p, w), "8");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 1);
  EXPECT_EQ(hook_calls_.size(), 1u);
}

TEST_F(Opnames, FinalizationBesideSalesOfTheSameWarehouseNeitherDeadlocksNorLosesStock) {
  int64_t w = Outlet("W1");
  std::vector<int64_t> products;
  for (int i = 0; i < 6; ++i) {
    int64_t p = Product("A" + std::to_string(i), "0", "10");
    // Seeded through StockIn rather than SetStock so that the ledger also accounts for the opening
    // 1000, as the final ledger check requires.
    service_->StockIn(admin_, p, w, D("1000"), std::nullopt);
    products.push_back(p);
  }
  Seq seq = testing::PoolSeq(pool_);
  std::atomic<bool> stop{false};
  std::mutex err_mu;
  std::vector<std::string> errors_seen;
  auto note = [&](const std::exception& e) {
    std::lock_guard<std::mutex> lock(err_mu);
    errors_seen.push_back(e.what());
  };

  // Sales lock their rows in ascending product order, change them, then
  // number and append their movements through MovementInTx, which the freeze
  // does not stop.
  std::vector<std::thread> sellers;
  for (int t = 0; t < 4; ++t) {
    sellers.emplace_back([&, t] {
      int round = 0;
      while (!stop.load()) {
        try {
          auto tx = pool_->Begin();
          std::vector<Movement> moves;
          // Varies the set of rows but always in ascending order: seller 0 takes all six in round
          // 0 and products 1, 3 and 5 in round 1. A descending walk could deadlock with
          // finalization or another seller.
          for (size_t i = (t + round) % 2; i < products.size(); i += 1 + (round % 2)) {
            // The quantity is read under the row lock, so the before and after values recorded
            // here continue the ledger chain without a gap.
            auto row = tx->QueryRow(
                "SELECT quantity::text FROM stocks WHERE product_id = $1 AND warehouse_id = $2 "
                "FOR UPDATE",
                products[i], w);
            Movement m;
            m.product_id = products[i];
            m.warehouse_id = w;
            m.movement_type = "stock_out";
            m.quantity = D("1");
            m.quantity_before = D(row.Text(0));
            m.quantity_after = m.quantity_before - m.quantity;
            tx->Exec("UPDATE stocks SET quantity = $3::numeric WHERE product_id = $1 AND "
                     "warehouse_id = $2",
                     products[i], w, m.quantity_after);
            moves.push_back(std::move(m));
          }
          auto day = timeutil::JakartaClock().Today();
          for (Movement& m : moves) {
            // The number is drawn on the sale's own transaction and only after all its stock rows
            // are locked. Finalization also takes the counter last; drawing it earlier would
            // reverse the lock order between the two.
            m.movement_number = MovementNumber(day, seq("sm", day, tx.get()));
            service_->MovementInTx(*tx, m);
          }
          tx->Commit();
        } catch (const std::exception& e) {
          note(e);
          return;
        }
        ++round;
      }
    });
  }

  for (int round = 0; round < 15; ++round) {
    try {
      Opname o = Create(w);
      std::vector<std::pair<int64_t, std::optional<std::string>>> counts;
      for (size_t i = 0; i < products.size(); ++i) {
        // Counts rise by 3 per round and product, for example 900, 903, 906 for the first. Sales
        // can only lower the stock below the previous count, so from the second round on each line
        // has a nonzero difference, as the expected number of adjusted lines demands.
        counts.push_back({products[i], std::to_string(900 + round * 3 + static_cast<int>(i))});
      }
      Counts(o.id, counts);
      EXPECT_EQ(opnames_->OpnameFinalize(admin_, o.id), static_cast<int64_t>(products.size()));
    } catch (const std::exception& e) {
      note(e);
      break;
    }
  }
  // Reached after a failed round too, since the loop catches and breaks; otherwise the sellers
  // would never end and the joins would hang.
  stop = true;
  for (auto& t : sellers) t.join();
  for (const auto& e : errors_seen) ADD_FAILURE() << e;
  EXPECT_EQ(Count("SELECT count(*) FROM stock_opnames WHERE status = 'completed'"), 15);
  // Guards against a run in which no sale was ever booked and the test would prove nothing.
  EXPECT_GT(Count("SELECT count(*) FROM stock_movements WHERE movement_type = 'stock_out'"), 0);
  ExpectLedgerMatchesStock();
}

TEST_F(Opnames, StockMovingWhileASheetIsCreatedIsEitherInTheSnapshotOrRefused) {
  int64_t w = Outlet("W1");
  int64_t dst = Outlet("W2");
  int64_t a = Product("A1", "0", "10");
  int64_t b = Product("A2", "0", "10");
  int64_t c = Product("A3", "0", "10");
  for (auto [p, qty] : {std::pair{a, "12.35"}, {b, "20"}, {c, "3"}}) {
    service_->StockIn(admin_, p, w, D(qty), std::nullopt);
  }
  const int64_t before = Count("SELECT count(*) FROM stock_movements");
  auto transfers = std::make_shared<TransferService>(
      service_, std::make_shared<Repository>(pool_), testing::PoolSeq(pool_),
      timeutil::BusinessClock(timeutil::JakartaZone()));
  TransferInput tin;
  tin.from_warehouse_id = w;
  tin.to_warehouse_id = dst;
  tin.transfer_date = "2026-01-15";
  // The transfer is prepared before any lock is held, so that only its approval, which takes the
  // stock out, takes part in the race.
  tin.items = std::vector<TransferItemInput>{{b, D("5")}};
  const int64_t transfer = transfers->TransferCreate(admin_, tin).id;

  // Settle on the holders' count, not on a passing one.
  auto wait_for = [&](int64_t n) {
    testdb::WaitForLockWaiters(*pool_, {.sessions = n, .exactly = true});
  };
  std::mutex mu;
  std::map<std::string, std::string> outcome;  // writer -> "" or its failure
  std::vector<std::thread> threads;
  auto run = [&](std::string name, std::function<void()> fn) {
    // The name and function are copied into the thread because the parameters of run are gone once
    // it returns; the mutex and the map outlive the threads and are taken by reference.
    threads.emplace_back([&, name, fn] {
      std::string failure = Failure(fn);
      std::lock_guard<std::mutex> lock(mu);
      outcome[name] = failure;
    });
  };

  // One holder keeps a stock-in past the warehouse's gate (on its row), the
  // other keeps the creation open after its snapshot (on the sheet's lines).
  auto row_holder = pool_->Begin();
  row_holder->Exec("SELECT 1 FROM stocks WHERE product_id = $1 AND warehouse_id = $2 FOR UPDATE",
                   a, w);
  auto lines_holder = testdb::SecondSession([&] { return pool_->Begin(); });
  // SHARE mode conflicts with the lock an INSERT needs but not with plain reads, so the creation
  // stops exactly when it writes its first line.
  lines_holder->Exec("LOCK TABLE stock_opname_items IN SHARE MODE");

  run("stock-in before", [&] { service_->StockIn(admin_, a, w, D("7"), std::nullopt); });
  wait_for(1);
  std::optional<Opname> sheet;
  threads.emplace_back([&] { sheet = Create(w); });
  // The creation now waits behind the stock-in, which has passed the gate but not yet committed.
  wait_for(2);
  run("stock-out queued", [&] { service_->StockOut(admin_, b, w, D("2"), std::nullopt); });
  run("dispatch queued", [&] { transfers->TransferApprove(admin_, transfer, admin_id_); });
  wait_for(4);
  row_holder->Rollback();
  // The stock-in commits, the creation takes its snapshot and stops on the
  // lines; the two queued writers still wait.
  wait_for(3);
  run("stock-in during", [&] { service_->StockIn(admin_, c, w, D("4"), std::nullopt); });
  run("stock-out during", [&] { service_->StockOut(admin_, a, w, D("1"), std::nullopt); });
  wait_for(5);
  lines_holder->Rollback();
  for (auto& t : threads) t.join();

  const std::string frozen = ErrStockFrozen.text;
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"stock-in before", ""},
                                                         {"stock-out queued", frozen},
                                                         {"dispatch queued", frozen},
                                                         {"stock-in during", frozen},
                                                         {"stock-out during", frozen}}));
  ASSERT_TRUE(sheet.has_value());
  // Only the first stock-in was accepted, and it is in the snapshot.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), before + 1);
  std::vector<std::pair<int64_t, std::optional<std::string>>> counts;
  for (const auto& l : opnames_->OpnameItems(admin_, sheet->id)) {
    EXPECT_EQ(std::optional<std::string>(l.system_quantity.String()), Quantity(l.product_id, w))
        << "product " << l.product_id;
    counts.push_back({l.product_id, Quantity(l.product_id, w)});
  }
  // 12.35 + 7 from the stock-in that was let through; the refused withdrawal of 1 left no trace.
  EXPECT_EQ(Quantity(a, w), "19.35");
  EXPECT_EQ(counts.size(), 3u);

  // A count equal to the stock finalizes with no difference.
  Counts(sheet->id, counts);
  EXPECT_EQ(opnames_->OpnameFinalize(admin_, sheet->id), 0);
  EXPECT_EQ(Quantity(a, w), "19.35");
  EXPECT_EQ(Quantity(b, w), "20");
  EXPECT_EQ(Quantity(c, w), "3");
  ExpectLedgerMatchesStock();
}

}  // namespace
}  // namespace inventory

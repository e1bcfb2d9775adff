// The stock writer, stock in and out, MovementInTx and the replay-safe
// requests against the real database.
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "internal/inventory/testsupport.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/locks.hpp"

namespace inventory {
namespace {

using decimal::Decimal;
using testing::AdminDBTest;
using testing::D;
using testing::Failure;
using testing::TodayCompact;

// Runs the stock ledger against a real database and checks the movement it answers, the rows it
// leaves behind and what a refusal leaves untouched. Tests set up products, warehouses and
// starting quantities, then go in either through StockIn and StockOut, which open their own
// transaction, or through a transaction the test opens and commits itself. The Replay fixture
// builds on this one and adds contexts that carry a registered request. Refusals are compared by
// their text. Expected numbers and counts assume that a test starts with no movements and no
// counter, so a write added to a test shifts the values expected after it.
class Writer : public AdminDBTest {
 protected:
  // Leaves only_available at its default; a test that wants the strict dispatch rule sets it on
  // the result.
  StockChange Change(int64_t p, int64_t w, std::string_view change, std::string type) {
    StockChange c;
    c.product_id = p;
    c.warehouse_id = w;
    c.change = D(change);
    c.movement_type = std::move(type);
    return c;
  }
  // Products A and B with one unit each in one warehouse.
  struct TwoRows {
    int64_t a, b, w;
  };
  // A is created before B because the lock and numbering tests count on a having the lower id, and
  // so coming first in row order.
  TwoRows TwoStockedRows() {
    const TwoRows r{Product("A"), Product("B"), Warehouse("W1")};
    SetStock(r.a, r.w, "1");
    SetStock(r.b, r.w, "1");
    return r;
  }
  // Goes through AdjustStockOn, so no request is claimed and no store-scope guard runs. When the
  // change is refused the exception skips the commit, and the transaction is dropped with whatever
  // it had done.
  Movement Adjust(const Service& s, const StockChange& c) {
    auto tx = pool_->Begin();
    Movement m = s.AdjustStockOn(admin_, *tx, c);
    tx->Commit();
    return m;
  }
};

// The product has no stock row yet. An ordinary change lists its key for creation in LockRows, so
// the first movement starts from 0 instead of failing as not found.
TEST_F(Writer, StockInCreatesTheRowAndNumbersFromTheDailyCounter) {
  int64_t p = Product("P1");
  int64_t w = Warehouse("W1");
  Movement first = service_->StockIn(admin_, p, w, D("5"), std::string("datang"));
  EXPECT_EQ(first.movement_number, "SM-" + TodayCompact() + "-0001");
  EXPECT_EQ(first.movement_type, "stock_in");
  EXPECT_EQ(first.quantity_before.String(), "0");
  EXPECT_EQ(first.quantity_after.String(), "5");
  EXPECT_EQ(first.created_by, admin_id_);
  EXPECT_FALSE(first.reference_type.has_value());
  EXPECT_GT(first.id, 0);

  // 5 + 2.50 is compared as "7.5", since String() gives no trailing zeros here. A column read as
  // text keeps all four places.
  Movement second = service_->StockIn(admin_, p, w, D("2.50"), std::nullopt);
  EXPECT_EQ(second.movement_number, "SM-" + TodayCompact() + "-0002");
  EXPECT_EQ(second.quantity_before.String(), "5");
  EXPECT_EQ(second.quantity_after.String(), "7.5");
  EXPECT_EQ(Quantity(p, w), "7.5");

  // The answer carries deleted_at as null and none of the list-only keys.
  auto json = boost::json::parse(jsonx::ToJSON(second)).as_object();
  EXPECT_TRUE(json.at("deleted_at").is_null());
  EXPECT_TRUE(json.at("notes").is_null());
  for (const char* key : {"product_name", "product_code", "warehouse_name", "direction"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(boost::json::parse(jsonx::ToJSON(first)).at("notes"), "datang");
}

// Each case gets a product and warehouse of its own, so no quantity carries over from one case to
// the next.
TEST_F(Writer, NegativeStockSwitch) {
  struct Case {
    const char* name;
    bool allow;
    const char* quantity;
    const char* reserved;
    const char* type;
    const char* change;
    const char* after;  // nullptr: refused as insufficient, nothing written
  };
  // With 10 on hand and 3 reserved, 7 are free: a transfer of 7 passes and leaves 3, one of 8 is
  // refused. A stock-in is checked too, as a draw of minus its change: at -5, adding 2 asks for -5
  // to cover -2, which fails with the switch off, although the change improves the row. The count
  // is measured against what is on hand, so -10 from 10 may reach 0.
  const Case cases[] = {
      {"transfer out of exactly the available quantity", false, "10", "3", "transfer_out", "-7",
       "3"},
      {"one unit more than available", false, "10", "3", "transfer_out", "-8", nullptr},
      {"stock out beyond the available quantity", false, "1", "0", "stock_out", "-2", nullptr},
      {"stock in that leaves the row below zero", false, "-5", "0", "stock_in", "2", nullptr},
      {"count that brings the row to zero", false, "10", "0", "opname", "-10", "0"},
      {"allowed: transfer out below zero and the reservation", true, "10", "3", "transfer_out",
       "-20", "-10"},
      {"allowed: stock in that stays below zero", true, "-5", "0", "stock_in", "2", "-3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t p = Product("N" + std::to_string(++n));
    int64_t w = Warehouse("NW" + std::to_string(n));
    SetStock(p, w, c.quantity, c.reserved);
    auto s = NewService(c.allow);
    std::string err = Failure([&] { Adjust(*s, Change(p, w, c.change, c.type)); });
    if (c.after) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(Quantity(p, w), c.after);
    } else {
      EXPECT_EQ(err, "stock insufficient");
      EXPECT_EQ(Quantity(p, w), Decimal::Parse(c.quantity).String());
    }
  }
  // Refused changes leave no movement and return their counter value.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 4);
  // Four of the seven cases pass. The others throw in CheckChange, before DrawMovementNumbers is
  // reached, so the counter matches the number of movements with no gaps.
  EXPECT_EQ(Count("SELECT max(counter) FROM document_number_sequences WHERE prefix = 'sm'"), 4);
}

// StockOut applies the strict policy itself, so both settings of the switch must give the same
// results. Each round uses a new product because the first round's withdrawal changes its row.
TEST_F(Writer, StockOutNeedsTheAvailableQuantityWhateverTheSwitch) {
  int64_t w = Warehouse("W1");
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "negative stock allowed" : "negative stock not allowed");
    auto s = NewService(allow);
    int64_t p = Product(allow ? "A" : "B");
    // 10 on hand less 8 reserved leaves 2 free, so taking 3 fails while taking 2 succeeds and
    // leaves 8, all of it reserved.
    SetStock(p, w, "10", "8");
    EXPECT_EQ(Failure([&] { s->StockOut(admin_, p, w, D("3"), std::nullopt); }),
              "stock insufficient");
    Movement m = s->StockOut(admin_, p, w, D("2"), std::string(""));
    EXPECT_EQ(m.movement_type, "stock_out");
    EXPECT_EQ(m.quantity.String(), "2");
    EXPECT_EQ(m.quantity_after.String(), "8");
    EXPECT_EQ(m.notes, std::string(""));  // an empty note stays empty
    EXPECT_EQ(Quantity(p, w), "8");
  }
  // A product the warehouse never held: nothing to take out, and no row made.
  int64_t never = Product("C");
  // StockOut locks with Missing::kLeave, which gives back no rows for this pair, and that is
  // answered as not found, not as insufficient stock.
  EXPECT_EQ(Failure([&] { service_->StockOut(admin_, never, w, D("1"), std::nullopt); }),
            "not found");
  EXPECT_FALSE(Quantity(never, w).has_value());

  struct Case {
    int64_t product, warehouse;
    const char* quantity;
    const char* message;
  };
  // The last entry breaks all three rules and expects the product message, which fixes the order
  // of the tests in ValidateManual.
  const Case invalid[] = {
      {0, w, "1", "product is required"},
      {never, 0, "1", "warehouse is required"},
      {never, w, "0", "quantity must be greater than 0"},
      {never, w, "-2", "quantity must be greater than 0"},
      {0, 0, "0", "product is required"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Failure([&] {
                service_->StockOut(admin_, c.product, c.warehouse, D(c.quantity), std::nullopt);
              }),
              c.message);
    // StockIn shares ValidateManual with StockOut, so the same table holds for both and a message
    // changed for one changes for the other.
    EXPECT_EQ(Failure([&] {
                service_->StockIn(admin_, c.product, c.warehouse, D(c.quantity), std::nullopt);
              }),
              c.message);
  }
}

TEST_F(Writer, CountInProgressFreezesTheWarehouse) {
  int64_t p = Product("P1");
  int64_t frozen = Warehouse("WF");
  int64_t other = Warehouse("WO");
  SetStock(p, frozen, "10");
  // The sheet is inserted directly, with status in_progress as the state that freezes the
  // warehouse. Its id is kept so that the test can complete it later.
  int64_t sheet = pool_
                      ->QueryRow(
                          "INSERT INTO stock_opnames (opname_number, warehouse_id, opname_date, "
                          "status) VALUES ('OPN-1', $1, current_date, 'in_progress') RETURNING id",
                          frozen)
                      .Int64(0);
  const std::string text = "stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan";
  int64_t fresh = Product("P2");
  EXPECT_EQ(Failure([&] { service_->StockIn(admin_, fresh, frozen, D("1"), std::nullopt); }), text);
  EXPECT_FALSE(Quantity(fresh, frozen).has_value());  // refused before any row is made
  EXPECT_EQ(Failure([&] { service_->StockOut(admin_, p, frozen, D("1"), std::nullopt); }), text);
  // The freeze test is skipped only where every change to a warehouse is of type "opname". An
  // incoming transfer is therefore refused just like an outgoing one, even though it takes nothing
  // away.
  for (const char* type : {"transfer_in", "transfer_out", "stock_in"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Failure([&] { Adjust(*service_, Change(p, frozen, "1", type)); }), text);
  }
  // The count still takes the warehouse's gate but skips the freeze test, since it has to correct
  // the very stock its sheet has locked: 10 - 4 = 6.
  Movement counted = Adjust(*service_, Change(p, frozen, "-4", "opname"));
  EXPECT_EQ(counted.quantity_after.String(), "6");
  // The freeze belongs to one warehouse, so the same product can still move in another.
  EXPECT_NO_THROW(service_->StockIn(admin_, p, other, D("1"), std::nullopt));

  pool_->Exec("UPDATE stock_opnames SET status = 'completed' WHERE id = $1", sheet);
  EXPECT_NO_THROW(service_->StockIn(admin_, p, frozen, D("1"), std::nullopt));
}

// ValidateManual tests the rounded quantity, and NewMovement rounds the quantity, the before and
// the after each on its own. The row then takes quantity_after, so the stock row and its latest
// movement agree: 0.00005 becomes 0.0001 in both.
TEST_F(Writer, QuantitiesAreRoundedToFourPlaces) {
  int64_t p = Product("P1");
  int64_t w = Warehouse("W1");
  Movement up = service_->StockIn(admin_, p, w, D("0.00005"), std::nullopt);
  EXPECT_EQ(up.quantity.String(), "0.0001");
  EXPECT_EQ(up.quantity_after.String(), "0.0001");
  EXPECT_EQ(Quantity(p, w), "0.0001");
  // One that rounds to 0 moves nothing, so it is refused like 0.
  EXPECT_EQ(Failure([&] { service_->StockIn(admin_, p, w, D("0.00004"), std::nullopt); }),
            "quantity must be greater than 0");
  EXPECT_EQ(Quantity(p, w), "0.0001");
  // A quantity beyond NUMERIC(12,4) fails in the database.
  std::string err = Failure([&] { service_->StockIn(admin_, p, w, D("100000000"), std::nullopt); });
  // 22003 is the SQLSTATE for a numeric value out of range. NUMERIC(12,4) leaves eight digits
  // before the point, and 100000000 has nine, so the service lets it through and the database
  // refuses it.
  EXPECT_NE(err.find("22003"), std::string::npos) << err;
}

TEST_F(Writer, MovementInTxCommitsAndRollsBackWithTheCaller) {
  int64_t p = Product("P1");
  int64_t w = Warehouse("W1");
  SetStock(p, w, "10");
  auto seq = testing::PoolSeq(pool_);
  // Without a commit the transaction is dropped when the lambda returns, which takes back the row
  // update, the counter value and the movement together.
  auto write = [&](bool commit) {
    auto tx = pool_->Begin();
    // What a sales or shipment ledger does after changing the row itself.
    tx->Exec(
        "UPDATE stocks SET quantity = quantity - 3 WHERE product_id = $1 AND warehouse_id = $2", p,
        w);
    Movement m;
    // The number is drawn on the caller's own transaction. Drawn on another connection, it would
    // outlive the rollback, and the second run could not get the same number again.
    m.movement_number = MovementNumber(timeutil::JakartaClock().Today(),
                                       seq("sm", timeutil::JakartaClock().Today(), tx.get()));
    m.product_id = p;
    m.warehouse_id = w;
    m.movement_type = "stock_out";
    m.quantity = D("3.000");
    m.quantity_before = D("10");
    m.quantity_after = D("7");
    m.reference_type = "shipment";
    m.reference_id = 42;
    service_->MovementInTx(*tx, m);
    // MovementInTx fills in the id and creation time on the caller's object, so they are available
    // before the commit.
    EXPECT_GT(m.id, 0);
    EXPECT_NE(m.created_at, timeutil::TimePoint{});
    if (commit) tx->Commit();
    return m;
  };
  Movement dropped = write(false);
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 0);
  EXPECT_EQ(Quantity(p, w), "10");

  Movement kept = write(true);
  // The rolled-back number is given out again.
  EXPECT_EQ(kept.movement_number, dropped.movement_number);
  auto row = pool_->QueryRow(
      "SELECT movement_type, quantity::text, reference_type, reference_id, created_by IS NULL "
      "FROM stock_movements WHERE id = $1",
      kept.id);
  EXPECT_EQ(row.String(0), "stock_out");
  // Given as 3.000 and read back as 3.0000: the column supplies the fourth place, since
  // MovementInTx rounds nothing.
  EXPECT_EQ(row.String(1), "3.0000");
  EXPECT_EQ(row.String(2), "shipment");
  EXPECT_EQ(row.Int64(3), 42);
  // No acting user is stamped on this path; created_by stays null unless the caller sets it.
  EXPECT_TRUE(row.Bool(4));
  EXPECT_EQ(Quantity(p, w), "7");  // only the caller's own update touched the row
}

TEST_F(Writer, MultiLineChangesLockInProductOrderAndNeverDeadlock) {
  std::vector<int64_t> products;
  for (int i = 0; i < 4; ++i) products.push_back(Product("M" + std::to_string(i)));
  std::vector<int64_t> whs{Warehouse("MW1"), Warehouse("MW2")};

  {
    // Two changes of one row in one call follow each other.
    auto tx = pool_->Begin();
    // In row order products[0] comes first, then the two changes of products[1]. The sort is
    // stable, so +3 runs before -1 and the row goes 0, 3, 2. The results are still indexed by the
    // order given, which puts the count at out[2].
    auto out = service_->AdjustStockLinesOn(
        admin_, *tx,
        {Change(products[1], whs[0], "3", "stock_in"), Change(products[0], whs[0], "1", "stock_in"),
         Change(products[1], whs[0], "-1", "opname")});
    tx->Commit();
    EXPECT_EQ(out[0].quantity_after.String(), "3");
    EXPECT_EQ(out[2].quantity_before.String(), "3");
    EXPECT_EQ(out[2].quantity_after.String(), "2");
    EXPECT_EQ(Quantity(products[1], whs[0]), "2");
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::atomic<int64_t> written{0};
  std::vector<std::string> errors_seen;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread makes the chosen lines and their first orders repeatable; how the
      // threads interleave still differs from run to run.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int r = 0; r < kRounds; ++r) {
        // A random part of the pairs, in random order, so that transactions
        // overlap on some rows and not on others.
        std::vector<StockChange> lines;
        for (int64_t p : products) {
          for (int64_t w : whs) {
            if (rng() % 3 != 0) lines.push_back(Change(p, w, (t + r) % 2 ? "1" : "2", "stock_in"));
          }
        }
        if (lines.empty()) lines.push_back(Change(products[0], whs[0], "1", "stock_in"));
        std::shuffle(lines.begin(), lines.end(), rng);
        try {
          // No RetryingTx here, on purpose for the check: a deadlock surfaces as an exception and
          // is counted as a failure, where a retry would hide it.
          auto tx = pool_->Begin();
          auto out = service_->AdjustStockLinesOn(admin_, *tx, lines);
          tx->Commit();
          // Counted only after the commit, so that the total can be compared with the movements
          // actually stored.
          written += static_cast<int64_t>(lines.size());
          for (size_t i = 0; i < lines.size(); ++i) {
            // The lines were shuffled and the service sorts them again inside, so this checks that
            // each movement comes back at the place of its own change.
            if (out[i].product_id != lines[i].product_id ||
                out[i].warehouse_id != lines[i].warehouse_id) {
              ++failures;
            }
          }
        } catch (const std::exception& e) {
          ++failures;
          // The counters are atomic, but the vector of messages is shared by all the threads and
          // needs the lock.
          std::lock_guard lock(mu);
          errors_seen.push_back(e.what());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << (errors_seen.empty() ? "" : errors_seen.front());
  // Each row must equal the sum of its movements' differences. If two transactions had read the
  // same starting quantity, one update would be lost and the row would fall short of that sum.
  EXPECT_EQ(
      Count("SELECT count(*) FROM stocks s WHERE s.quantity <> ("
            "SELECT COALESCE(sum(quantity_after - quantity_before), 0) FROM stock_movements m "
            "WHERE m.product_id = s.product_id AND m.warehouse_id = s.warehouse_id)"),
      0);
  // The 3 are the movements of the single call made before the threads started.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), written.load() + 3);
}

TEST_F(Writer, LinesDrawOneBlockOfNumbersAfterEveryCheck) {
  const auto [a, b, w] = TwoStockedRows();
  std::vector<int64_t> draws;  // the size of each block drawn
  const SeqBlock block = testing::PoolSeqBlock(pool_);
  // Wraps the real counter to record the size of each draw. The lambda holds draws and block by
  // reference, so both are declared before the service and outlive it.
  const Service s(std::make_shared<Repository>(pool_),
                  [&](std::string_view key, date::year_month_day day, int64_t count,
                      database::DBTX* tx) {
                    draws.push_back(count);
                    return block(key, day, count, tx);
                  },
                  timeutil::BusinessClock(timeutil::JakartaZone()));
  auto run = [&](const std::vector<StockChange>& lines) {
    auto tx = pool_->Begin();
    auto out = s.AdjustStockLinesOn(admin_, *tx, lines);
    tx->Commit();
    return out;
  };

  // An empty list returns before a gate, a row or a number is taken.
  EXPECT_TRUE(run({}).empty());
  // A change refused after another passed draws nothing either.
  StockChange too_much = Change(b, w, "-2", "transfer_out");
  too_much.only_available = true;
  // Row a is checked first and passes with +5; then b, holding 1, cannot give 2. Nothing is drawn
  // because every check runs before the draw.
  EXPECT_EQ(Failure([&] { run({Change(a, w, "5", "stock_in"), too_much}); }),
            "stock insufficient");
  EXPECT_TRUE(draws.empty());

  // One block for the lines, numbered in row order (product, then warehouse
  // id), whatever the order given; the movements come back in that order.
  const auto out = run({Change(b, w, "3", "stock_in"), Change(a, w, "1", "stock_in"),
                        Change(b, w, "-1", "opname")});
  EXPECT_EQ(draws, (std::vector<int64_t>{3}));
  const std::string day = "SM-" + TodayCompact() + "-";
  // Row order is a, then b twice, so the second line given gets number 1 and the two changes of b
  // get 2 and 3 in the order given. For b the quantity goes 1, 4, 3.
  EXPECT_EQ(out[1].movement_number, day + "0001");
  EXPECT_EQ(out[0].movement_number, day + "0002");
  EXPECT_EQ(out[2].movement_number, day + "0003");
  EXPECT_EQ(out[0].product_id, b);
  EXPECT_EQ(out[2].quantity_before.String(), "4");
  EXPECT_EQ(Quantity(b, w), "3");
  // A single change takes a block of one, the next number.
  EXPECT_EQ(Adjust(s, Change(a, w, "1", "stock_in")).movement_number, day + "0004");
  EXPECT_EQ(draws, (std::vector<int64_t>{3, 1}));
}

// Two lines whose second row another transaction holds, and that transaction
// then draws the day's movement number: the writer waits holding no number,
// so both commit, neither is ended as a deadlock and run again, and the
// holder's number comes first.
TEST_F(Writer, LinesWaitingForAStockRowHoldNoNumber) {
  const auto [a, b, w] = TwoStockedRows();
  auto holder = testdb::SecondSession([&] { return pool_->Begin(); });
  // Only b is held. The writer can take its gate and row a, then has to wait for b.
  holder->Exec("SELECT id FROM stocks WHERE product_id = $1 AND warehouse_id = $2 FOR UPDATE", b,
               w);
  // The log is captured because a transaction that is retried and then succeeds looks like a plain
  // success in its result.
  auto sink = std::make_shared<logger::MemorySink>();
  auto previous = logger::Default();
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  struct Outcome {
    std::vector<Movement> movements;
    std::string error;
  };
  int64_t held = 0;
  bool waited = false;
  const Outcome out = testdb::WhileHeld<Outcome>(
      *pool_, *holder,
      [&] {
        Outcome o;
        o.error = Failure([&] {
          // If the writer drew its number before locking rows, it would hold the counter while
          // waiting for b, and the holder, which has b, would wait for the counter. The retry
          // would recover from that deadlock, so the test has to look for the trace it leaves.
          o.movements = database::RetryingTx("two-line stock-in", [&] {
            auto tx = pool_->Begin();
            auto ms = service_->AdjustStockLinesOn(
                admin_, *tx, {Change(b, w, "2", "stock_in"), Change(a, w, "3", "stock_in")});
            tx->Commit();
            return ms;
          });
        });
        return o;
      },
      [&] { held = seq::Next(*holder, "sm", timeutil::JakartaClock().Today()); }, waited);
  // Put back before the assertions, since a failed ASSERT leaves the test at once and would keep
  // the capturing logger in place.
  logger::SetDefault(previous);
  for (const std::string& l : sink->Lines()) EXPECT_EQ(l.find("retried"), std::string::npos) << l;
  // Without a real wait the remaining checks would pass without testing the lock order at all.
  EXPECT_TRUE(waited);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(held, 1);
  const std::string day = "SM-" + TodayCompact() + "-";
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(out.movements.size(), 2u);
  EXPECT_EQ(out.movements[1].movement_number, day + "0002");  // product a, locked first
  EXPECT_EQ(out.movements[0].movement_number, day + "0003");
  EXPECT_EQ(Quantity(a, w), "4");
  EXPECT_EQ(Quantity(b, w), "3");
}

TEST_F(Writer, StoreScopeGuards) {
  int64_t w3 = Warehouse("W3");
  int64_t w5 = Warehouse("W5");
  int64_t w6 = Warehouse("W6");
  int64_t w7 = Warehouse("W7");
  int64_t s3 = Store("S3", w3);
  int64_t s7 = Store("S7", w7);
  int64_t clerk_id = UserRow("clerk@example.com", "warehouse");
  Context clerk = Caller(clerk_id, "warehouse", std::nullopt, std::vector<int64_t>{s3, s7});
  // An empty store list is not the same as none: it restricts the caller to no warehouse, while
  // the administrator's context has no list and is unrestricted.
  Context nowhere = Caller(clerk_id, "warehouse", std::nullopt, std::vector<int64_t>{});
  const std::string outside = "warehouse outside your outlet";

  struct Case {
    const char* name;
    const Context* ctx;
    std::function<void()> call;
    std::string error;
  };
  // GuardWarehouses needs every nonzero id to be in scope, whereas a transfer needs just one of
  // its two ends there. The stock-in case shows that the guard also runs inside StockIn, before a
  // transaction is opened.
  const Case cases[] = {
      {"own warehouse", &clerk, [&] { service_->GuardWarehouses(clerk, {w7}); }, ""},
      {"zero is not tested", &clerk, [&] { service_->GuardWarehouses(clerk, {0}); }, ""},
      {"another outlet", &clerk, [&] { service_->GuardWarehouses(clerk, {w5}); }, outside},
      {"administrator anywhere", &admin_,
       [&] {
         service_->GuardWarehouses(admin_, {w5, w6});
       },
       ""},
      {"no store left", &nowhere, [&] { service_->GuardWarehouses(nowhere, {w3}); }, outside},
      {"transfer into an own warehouse", &clerk,
       [&] { service_->GuardTransferWarehouses(clerk, w5, w7); }, ""},
      {"transfer between strangers", &clerk,
       [&] { service_->GuardTransferWarehouses(clerk, w5, w6); }, outside},
      {"stock-in elsewhere", &clerk,
       [&] { service_->StockIn(clerk, Product("X"), w5, D("1"), std::nullopt); }, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Failure(c.call), c.error);
  }
  // The ids come back sorted and without duplicates, which the binary search in the guards depends
  // on.
  EXPECT_EQ(service_->OutletWarehousesOf(clerk).ids, (std::vector<int64_t>{w3, w7}));
  EXPECT_FALSE(service_->OutletWarehousesOf(admin_).restricted);
}

// ---- replay-safe requests ----

class Replay : public Writer {
 protected:
  // The request is registered with the JSON of its input, so the input given here must match the
  // arguments later passed to the service; the service does not compare the two.
  Context Registered(const Context& base, const std::string& key, const std::string& op,
                     const StockInput& in) {
    return WithMovementRequest(base, key, op, jsonx::ToJSON(in));
  }
  int64_t Receipts() { return Count("SELECT count(*) FROM stock_operation_receipts"); }
};

TEST_F(Replay, SameKeyAndBodyAnswersTheFirstMovementAndWritesNothing) {
  int64_t p = Product("P1");
  int64_t w = Warehouse("W1");
  StockInput in{p, w, D("5"), std::nullopt};
  Context ctx = Registered(admin_, "key-1", "stock_in", in);
  Movement first = service_->StockIn(ctx, p, w, in.quantity, in.notes);
  // "5.0" fingerprints like "5".
  Context again = Registered(admin_, "key-1", "stock_in", {p, w, D("5.0"), std::nullopt});
  // The claim finds the stored answer and StockIn returns it before any gate, row or number is
  // touched.
  Movement replay = service_->StockIn(again, p, w, D("5.0"), std::nullopt);
  EXPECT_EQ(jsonx::ToJSON(replay), jsonx::ToJSON(first));
  EXPECT_EQ(Quantity(p, w), "5");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 1);
  EXPECT_EQ(Receipts(), 1);

  // Another quantity under the same key is refused.
  Context other = Registered(admin_, "key-1", "stock_in", {p, w, D("6"), std::nullopt});
  EXPECT_EQ(Failure([&] { service_->StockIn(other, p, w, D("6"), std::nullopt); }),
            "idempotency key already used with a different stock operation");

  // The same key is another request under another operation or another user.
  Context out = Registered(admin_, "key-1", "stock_out", in);
  // The first stock-in left 5, so this withdrawal takes the row to 0. It is carried out and not
  // replayed, because the operation is part of what identifies a request.
  EXPECT_NO_THROW(service_->StockOut(out, p, w, D("5"), std::nullopt));
  int64_t owner_id = UserRow("owner@example.com", "owner");
  Context owner = Registered(Caller(owner_id, "owner"), "key-1", "stock_in", in);
  EXPECT_NO_THROW(service_->StockIn(owner, p, w, D("5"), std::nullopt));
  // One stock-in and one stock-out by the administrator and one stock-in by the owner; the replay
  // and the refused request add nothing.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 3);
  EXPECT_EQ(Receipts(), 3);

  // Without a key or a user nothing is registered.
  EXPECT_FALSE(Registered(admin_, "", "stock_in", in).request.has_value());
  EXPECT_FALSE(Registered(Context{}, "key-2", "stock_in", in).request.has_value());
}

TEST_F(Replay, IdenticalRequestsAtOnceGiveOneMovement) {
  int64_t p = Product("P1");
  int64_t w = Warehouse("W1");
  SetStock(p, w, "100");
  // Both operations are tried because each claims its request in a transaction body of its own:
  // StockIn through AdjustStock, StockOut directly.
  for (const char* op : {"stock_in", "stock_out"}) {
    SCOPED_TRACE(op);
    StockInput in{p, w, D("3"), std::string("bersamaan")};
    Context ctx = Registered(admin_, std::string("same-") + op, op, in);
    constexpr int kCopies = 6;
    std::vector<int64_t> ids(kCopies, 0);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kCopies; ++i) {
      threads.emplace_back([&, i] {
        // Each thread waits until all six have arrived, so that the calls start as close together
        // as possible and compete for the same claim.
        ++ready;
        while (ready.load() < kCopies) std::this_thread::yield();
        Movement m = std::string(op) == "stock_in"
                         ? service_->StockIn(ctx, p, w, in.quantity, in.notes)
                         : service_->StockOut(ctx, p, w, in.quantity, in.notes);
        // Each thread writes only its own element, and the ids are read after the joins, so no
        // lock is needed.
        ids[i] = m.id;
      });
    }
    for (auto& t : threads) t.join();
    for (int64_t id : ids) EXPECT_EQ(id, ids.front());
  }
  // One movement for each operation, out of twelve calls: 100 + 3 - 3 = 100.
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements"), 2);
  EXPECT_EQ(Quantity(p, w), "100");
}

// StockOut claims the request before it checks the stock. The claim has to roll back with the
// refusal, or the key would stay taken by an operation that never happened.
TEST_F(Replay, AFailedStockOutLeavesNoReceipt) {
  int64_t p = Product("P1");
  int64_t w = Warehouse("W1");
  SetStock(p, w, "1");
  StockInput in{p, w, D("4"), std::nullopt};
  Context ctx = Registered(admin_, "out-1", "stock_out", in);
  EXPECT_EQ(Failure([&] { service_->StockOut(ctx, p, w, in.quantity, in.notes); }),
            "stock insufficient");
  EXPECT_EQ(Receipts(), 0);
  // Take refuses before CreateMovementWith draws a number, so not even the day's counter row
  // exists.
  EXPECT_EQ(Count("SELECT count(*) FROM document_number_sequences WHERE prefix = 'sm'"), 0);
  // After more stock arrives, the same key runs afresh.
  service_->StockIn(admin_, p, w, D("5"), std::nullopt);
  // 1 + 5 - 4 = 2. The same context is used again, which shows that the earlier failure was not
  // stored as the key's answer.
  Movement m = service_->StockOut(ctx, p, w, in.quantity, in.notes);
  EXPECT_EQ(m.quantity_after.String(), "2");
  // The stock-in in between ran on a context with no registered request, so the one receipt is the
  // withdrawal's.
  EXPECT_EQ(Receipts(), 1);
}

}  // namespace
}  // namespace inventory

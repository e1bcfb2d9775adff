// The stock ledgers against the real counter table, with a recording stand-in
// for the inventory writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "cmd/server/kvseq.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using decimal::Decimal;

// Asks for a fresh database for each test, and replaces the inventory writer with one that records
// movements in memory. The deps read the clock and the failure switch through the fixture, so a
// test can change now_ or fail_write_ after it has built a ledger and the next call sees the
// change.
class Ledgers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test reaches the null pool_.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("ledgers")));
    seq_ = std::make_shared<KVSeq>(pool_);
  }

  // Leaves statement_all empty, which is enough for the ledgers; a test that builds a batch's
  // statement has to set it first, because calling an empty std::function throws.
  LedgerDeps Deps() {
    LedgerDeps d;
    d.seq = seq_;
    d.timezone = "Asia/Jakarta";
    d.write = [this](database::DBTX& db, const StockMovement& m) {
      // The pointer form of dynamic_cast gives null instead of throwing, so a write on a handle
      // other than a transaction is recorded as false.
      in_tx_.push_back(dynamic_cast<database::Tx*>(&db) != nullptr);
      // Recorded before the possible throw, so a test can still read the number that a failed
      // write was given.
      written_.push_back(m);
      if (fail_write_) throw errors::Text("insert stock movement: check violation");
    };
    d.now = [this] { return now_; };
    return d;
  }
  // A UTC instant.
  static timeutil::TimePoint At(int y, unsigned m, unsigned d, int hh, int mm) {
    return date::sys_days(date::year{y} / m / d) + std::chrono::hours(hh) +
           std::chrono::minutes(mm);
  }
  // Writes one line for warehouse 7 and reference 555. Two of its quantities have more than four
  // places, so rounding shows in the result, while 8.89 must come through unchanged.
  void Run(const StockLedger& ledger, database::DBTX& db, CallContext ctx = {}) {
    ledger(ctx, db, 7, 555,
           {{101, Decimal::Parse("10.123456"), Decimal::Parse("8.89"), Decimal::Parse("1.23456")}});
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<KVSeq> seq_;
  std::vector<StockMovement> written_;
  std::vector<bool> in_tx_;  // whether each write ran on a transaction
  bool fail_write_ = false;
  timeutil::TimePoint now_ = At(2024, 5, 1, 3, 0);  // 10:00 in Jakarta
};

TEST_F(Ledgers, EachLedgerWritesItsMovement) {
  struct Case {
    const char* name;
    StockLedger ledger;
    CallContext ctx;
    const char* movement_type;
    const char* reference_type;
    std::optional<int64_t> created_by;
  };
  // User 9 is also signed in for the sale, the return and the shipment, yet they expect no
  // created_by: only a cancellation records the user.
  const Case cases[] = {
      {"point of sale", POSStockLedger(Deps()), {9}, "stock_out", "sales_order", std::nullopt},
      {"return", ReturnStockLedger(Deps()), {9}, "stock_in", "sales_return", std::nullopt},
      {"cancellation by a user",
       CancelStockLedger(Deps()),
       {9},
       "stock_in",
       "sales_order_cancellation",
       9},
      {"cancellation without a user",
       CancelStockLedger(Deps()),
       {},
       "stock_in",
       "sales_order_cancellation",
       std::nullopt},
      {"shipment", ShipmentStockLedger(Deps()), {9}, "stock_out", "shipment", std::nullopt},
  };
  // Runs on across the cases without a reset, so the fifth one expects 0005 although its kind has
  // not been used before.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, written_[0] would still be the first case's movement.
    written_.clear();
    in_tx_.clear();
    pool_->WithTx([&](database::Tx& tx) { Run(c.ledger, tx, c.ctx); });
    ASSERT_EQ(written_.size(), 1u);
    const auto& m = written_[0];
    char want_number[32];
    std::snprintf(want_number, sizeof want_number, "SM-20240501-%04d", ++n);
    EXPECT_EQ(m.movement_number, want_number);  // one daily counter for all of them
    EXPECT_EQ(m.product_id, 101);
    EXPECT_EQ(m.warehouse_id, 7);
    EXPECT_EQ(m.movement_type, c.movement_type);
    EXPECT_EQ(m.reference_type, c.reference_type);
    EXPECT_EQ(m.reference_id, 555);
    EXPECT_EQ(m.quantity.String(), "1.2346");
    EXPECT_EQ(m.quantity_before.String(), "10.1235");
    EXPECT_EQ(m.quantity_after.String(), "8.89");
    EXPECT_EQ(m.notes, "");
    EXPECT_EQ(m.created_by, c.created_by);
    // Comparing whole vectors checks two things at once: there was exactly one write, and it ran
    // on a transaction.
    EXPECT_EQ(in_tx_, std::vector<bool>{true});  // the caller's transaction
  }
}

// A document's lines are numbered from one block of the counter, drawn once
// for all of them (after the caller has locked its rows), in the lines' order.
TEST_F(Ledgers, ADocumentsLinesTakeOneBlock) {
  // The product ids descend on purpose: numbering by product instead of by position would give 101
  // the first number and fail below.
  const std::vector<LedgerLine> lines = {
      {205, Decimal::Parse("5"), Decimal::Parse("7"), Decimal::Parse("2")},
      {101, Decimal::Parse("1"), Decimal::Parse("4"), Decimal::Parse("3")}};
  pool_->WithTx([&](database::Tx& tx) { ReturnStockLedger(Deps())({}, tx, 7, 556, lines); });
  pool_->WithTx([&](database::Tx& tx) { ReturnStockLedger(Deps())({}, tx, 7, 557, {}); });
  ASSERT_EQ(written_.size(), 2u);  // no lines, no draw and no movement
  EXPECT_EQ(written_[0].movement_number, "SM-20240501-0001");
  EXPECT_EQ(written_[0].product_id, 205);
  EXPECT_EQ(written_[1].movement_number, "SM-20240501-0002");
  EXPECT_EQ(written_[1].product_id, 101);
  EXPECT_EQ(written_[1].quantity_after.String(), "4");
  // The row holds the last value handed out, so two lines followed by an empty document leave it
  // at 2.
  EXPECT_EQ(pool_->QueryRow("SELECT counter FROM document_number_sequences WHERE prefix = 'sm'")
                .Int64(0),
            2);
}

TEST_F(Ledgers, CounterRollsBackWithTheCallersTransaction) {
  auto ledger = POSStockLedger(Deps());
  pool_->WithTx([&](database::Tx& tx) { Run(ledger, tx); });
  {
    // Begin leaves the ending to the test, which can therefore look at the number before it rolls
    // back.
    auto tx = pool_->Begin();
    Run(ledger, *tx);
    // 0001 was committed above, so this run takes 0002. written_ is plain memory and keeps the
    // movement after the rollback.
    EXPECT_EQ(written_.back().movement_number, "SM-20240501-0002");
    tx->Rollback();
  }
  // A failing writer makes the caller roll back, which returns the value too.
  fail_write_ = true;
  // The ledger draws 2 before the writer throws, and the error leaves through WithTx, which undoes
  // the draw.
  EXPECT_THROW(pool_->WithTx([&](database::Tx& tx) { Run(ledger, tx); }), errors::Error);
  EXPECT_EQ(written_.back().movement_number, "SM-20240501-0002");
  fail_write_ = false;
  // The third run to get 0002, and the first to commit it.
  pool_->WithTx([&](database::Tx& tx) { Run(ledger, tx); });
  EXPECT_EQ(written_.back().movement_number, "SM-20240501-0002");
}

// The till's lines go as one batch: one block of the counter, drawn by the
// caller with its own counters, numbered in the lines' order into one
// statement that the caller sends with its other writes.
TEST_F(Ledgers, BatchNumbersItsLinesFromOneBlockOfTheCounter) {
  std::vector<std::vector<StockMovement>> batches;
  auto deps = Deps();
  // Keeps the movements for the checks and returns a small valid query, so that sell has something
  // real to send. It refers to the local batches, so the batch must not outlive this test.
  deps.statement_all = [&](const std::vector<StockMovement>& ms) {
    batches.push_back(ms);
    return database::Statement("SELECT $1::int", static_cast<int64_t>(ms.size()));
  };
  const LedgerBatch batch = POSStockLedgerBatch(deps);
  const std::vector<LedgerLine> lines = {
      {101, Decimal::Parse("10"), Decimal::Parse("9"), Decimal::Parse("1")},
      {205, Decimal::Parse("5.123456"), Decimal::Parse("3"), Decimal::Parse("2.123456")},
      {307, Decimal::Parse("1"), Decimal::Parse("0"), Decimal::Parse("1")}};
  // Takes 0001 through the one-by-one ledger, so a batch that starts at 0002 proves that both
  // routes share the counter.
  pool_->WithTx([&](database::Tx& tx) { Run(POSStockLedger(Deps()), tx); });
  // Plays the caller's part in the order a batch needs: name the draw, make it, build the
  // statement, send it. The same draw goes back into movements because it carries the day for the
  // numbers.
  const auto sell = [&](database::DBTX& db, int64_t order, const std::vector<LedgerLine>& ls) {
    const seq::Draw draw = batch.numbers(ls.size());
    EXPECT_EQ(draw.key, "sm");
    EXPECT_EQ(draw.count, static_cast<int64_t>(ls.size()));
    // NextBlocks takes a span of draws and returns their first values; with a single draw,
    // first[0] is the start of this block.
    const std::vector<int64_t> first = seq::NextBlocks(db, std::span(&draw, 1));
    const database::Statement st = batch.movements({9}, 7, order, ls, draw, first[0]);
    db.Query(st.sql, st.params);
  };
  pool_->WithTx([&](database::Tx& tx) { sell(tx, 555, lines); });
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 3u);
  const char* want[] = {"SM-20240501-0002", "SM-20240501-0003", "SM-20240501-0004"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batches[0][i].movement_number, want[i]);
    EXPECT_EQ(batches[0][i].product_id, lines[i].product_id);
    EXPECT_EQ(batches[0][i].warehouse_id, 7);
    EXPECT_EQ(batches[0][i].reference_id, 555);
    EXPECT_EQ(batches[0][i].movement_type, "stock_out");
    EXPECT_EQ(batches[0][i].reference_type, "sales_order");
  }
  // The batch rounds before the statement is built: 2.123456 arrives as 2.1235 and 5.123456 as
  // 5.1235.
  EXPECT_EQ(batches[0][1].quantity.String(), "2.1235");
  EXPECT_EQ(batches[0][1].quantity_before.String(), "5.1235");
  // A rolled-back batch gives its whole block back.
  {
    auto tx = pool_->Begin();
    sell(*tx, 556, lines);
    // With 1 to 4 committed, these three lines take 5, 6 and 7.
    EXPECT_EQ(batches.back().back().movement_number, "SM-20240501-0007");
  }
  pool_->WithTx([&](database::Tx& tx) { sell(tx, 557, {lines[0]}); });
  // Three, not two, because the recorder also kept the batch that was rolled back.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches.back().front().movement_number, "SM-20240501-0005");
}

TEST_F(Ledgers, BusinessDayDecidesTheBucket) {
  auto ledger = ShipmentStockLedger(Deps());
  now_ = At(2024, 5, 1, 16, 59);  // 23:59 in Jakarta
  pool_->WithTx([&](database::Tx& tx) { Run(ledger, tx); });
  // A second run on the 1st brings the counter to 2, so the 0001 after midnight can only come from
  // a new bucket.
  pool_->WithTx([&](database::Tx& tx) { Run(ledger, tx); });
  now_ = At(2024, 5, 1, 17, 1);  // 00:01 on the 2nd in Jakarta, still the 1st in UTC
  pool_->WithTx([&](database::Tx& tx) { Run(ledger, tx); });
  ASSERT_EQ(written_.size(), 3u);
  EXPECT_EQ(written_[0].movement_number, "SM-20240501-0001");
  EXPECT_EQ(written_[1].movement_number, "SM-20240501-0002");
  EXPECT_EQ(written_[2].movement_number, "SM-20240502-0001");

  // An unknown zone name reckons the day in UTC.
  auto d = Deps();
  d.timezone = "Nowhere/Atlantis";
  // now_ is still 17:01 UTC on the 1st, so this run falls into the bucket that already stands at 2
  // and gets 0003, though another kind of ledger filled it.
  pool_->WithTx([&](database::Tx& tx) { Run(POSStockLedger(d), tx); });
  EXPECT_EQ(written_.back().movement_number, "SM-20240501-0003");
}

// Here the bucket is a month instead of a day, and the sequencer gets no transaction from the
// caller.
TEST_F(Ledgers, DepositNumbersUseTheMonthOnThePool) {
  auto next =
      DepositMonthSequencer(seq_, timeutil::BusinessClock(timeutil::LocateOrUTC("Asia/Jakarta")));
  EXPECT_EQ(next("wd", At(2024, 5, 3, 2, 0)), 1);
  EXPECT_EQ(next("wd", At(2024, 5, 30, 2, 0)), 2);
  // 18:00 UTC is 01:00 on June 1 in Jakarta, so the count starts again at 1.
  EXPECT_EQ(next("wd", At(2024, 5, 31, 18, 0)), 1);  // already June in Jakarta
  // The month's row is stored under its first day, and the June draw has left May's count at 2.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT counter FROM document_number_sequences"
                           " WHERE prefix = 'wd' AND doc_date = '2024-05-01'")
                .Int64(0),
            2);
}

}  // namespace
}  // namespace app

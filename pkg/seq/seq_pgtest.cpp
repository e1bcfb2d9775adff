// Document-number counters against the PostgreSQL of scripts/services.sh.
#include "pkg/seq/seq.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/database/database.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace date::literals;
using namespace std::chrono_literals;

// The table as the schema defines it, in case the database is not migrated.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS document_number_sequences ("
    " prefix text NOT NULL,"
    " doc_date date NOT NULL,"
    " counter bigint NOT NULL DEFAULT 0,"
    " PRIMARY KEY (prefix, doc_date))";
constexpr std::string_view kCounter =
    "SELECT counter FROM document_number_sequences WHERE prefix = $1 AND doc_date = $2::date";
constexpr std::string_view kSeed =
    "INSERT INTO document_number_sequences (prefix, doc_date, counter) VALUES ($1, $2::date, $3)";

constexpr int kParallelDraws = 32;

timeutil::TimePoint At(date::year_month_day day, std::chrono::minutes utc_time) {
  return date::sys_days{day} + utc_time;
}

class Sequences : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testdb::AdminURL().empty()) return;
    std::string url = testdb::FreshDatabase("seq");
    // Room for every parallel draw at once; a session zone far from the business
    // zone shows that it plays no part in the bucket.
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "pool_max_conns=40&options=-c%20TimeZone%3DPacific%2FPago_Pago";
    pool_ = database::New(url).release();
    pool_->Exec(kCreateTable);
  }
  static void TearDownTestSuite() {
    delete pool_;
    pool_ = nullptr;
  }
  void SetUp() override {
    if (pool_ == nullptr) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  }

  static int64_t Stored(std::string_view key, date::year_month_day day) {
    return pool_->QueryRow(kCounter, key, timeutil::BusinessClock::FormatDate(day)).Int64(0);
  }

  static database::Pool* pool_;
};
database::Pool* Sequences::pool_ = nullptr;

TEST_F(Sequences, FirstDrawIsOneAndDrawsCount) {
  const auto bucket = 2024_y / date::March / 1;
  EXPECT_EQ(seq::Next(*pool_, "first", bucket), 1);
  EXPECT_EQ(seq::Next(*pool_, "first", bucket), 2);
  EXPECT_EQ(Stored("first", bucket), 2);
}

TEST_F(Sequences, BlockTakesConsecutiveValuesLikeSingleDraws) {
  const auto bucket = 2024_y / date::March / 2;
  // A block opens a new bucket at 1, follows single draws and is followed by them.
  EXPECT_EQ(seq::NextBlock(*pool_, "sm", bucket, 3), 1);
  EXPECT_EQ(seq::Next(*pool_, "sm", bucket), 4);
  EXPECT_EQ(seq::NextBlock(*pool_, "sm", bucket, 10), 5);
  EXPECT_EQ(Stored("sm", bucket), 14);
  // A rolled-back block gives all of its values back.
  {
    auto tx = pool_->Begin();
    EXPECT_EQ(seq::NextBlock(*tx, "sm", bucket, 5), 15);
  }
  EXPECT_EQ(seq::Next(*pool_, "sm", bucket), 15);
  EXPECT_THROW(seq::NextBlock(*pool_, "sm", bucket, 0), errors::Error);
  EXPECT_EQ(Stored("sm", bucket), 15);
}

TEST_F(Sequences, SeveralBlocksInOneDrawAreTheDrawsInARow) {
  const auto month = 2024_y / date::April / 1;
  const auto day = 2024_y / date::April / 9;
  ASSERT_EQ(seq::NextBlock(*pool_, "so", month, 41), 1);
  // One counter going on, one bucket opening, one key with the same date as
  // another key: each gets what its own draw would have given.
  const seq::Draw draws[] = {{"so", month, 1}, {"sm", day, 10}, {"inv", month, 1}};
  EXPECT_EQ(seq::NextBlocks(*pool_, draws), (std::vector<int64_t>{42, 1, 1}));
  EXPECT_EQ(Stored("so", month), 42);
  EXPECT_EQ(Stored("sm", day), 10);
  EXPECT_EQ(seq::Next(*pool_, "inv", month), 2);
  // Rolled back, the blocks are handed out again.
  {
    auto tx = pool_->Begin();
    EXPECT_EQ(seq::NextBlocks(*tx, draws), (std::vector<int64_t>{43, 11, 3}));
  }
  EXPECT_EQ(seq::NextBlocks(*pool_, draws), (std::vector<int64_t>{43, 11, 3}));
  EXPECT_TRUE(seq::NextBlocks(*pool_, {}).empty());
  const seq::Draw empty_block[] = {{"so", month, 1}, {"pay", month, 0}};
  EXPECT_THROW(seq::NextBlocks(*pool_, empty_block), errors::Error);
  EXPECT_EQ(Stored("so", month), 43);
}

TEST_F(Sequences, ExistingCounterContinues) {
  // As left by a migration that found GDG-007.
  pool_->Exec(kSeed, "GDG", "2000-01-01", 7);
  EXPECT_EQ(seq::Next(*pool_, "GDG", seq::kFixedBucket), 8);
}

TEST_F(Sequences, RolledBackDrawIsHandedOutAgain) {
  const auto bucket = 2024_y / date::May / 1;
  EXPECT_EQ(seq::Next(*pool_, "inv", bucket), 1);
  {
    auto tx = pool_->Begin();
    EXPECT_EQ(seq::Next(*tx, "inv", bucket), 2);
    tx->Rollback();
  }
  EXPECT_EQ(seq::Next(*pool_, "inv", bucket), 2);

  // A committed draw stays taken.
  pool_->WithTx([&](database::Tx& tx) { EXPECT_EQ(seq::Next(tx, "inv", bucket), 3); });
  EXPECT_EQ(seq::Next(*pool_, "inv", bucket), 4);
}

TEST_F(Sequences, DrawWaitsForTheOpenTransactionAndGetsItsValueAfterRollback) {
  const auto bucket = 2024_y / date::June / 1;
  auto first = pool_->Begin();
  ASSERT_EQ(seq::Next(*first, "rtn", bucket), 1);

  auto second = std::async(std::launch::async, [&] {
    auto tx = pool_->Begin();
    int64_t n = seq::Next(*tx, "rtn", bucket);
    tx->Commit();
    return n;
  });
  // Wait until the second draw blocks on the bucket row (bounded, not timed).
  testdb::WaitForLockWaiters(*pool_,
                             {.statement_prefix = "INSERT INTO document_number_sequences"});
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  first->Rollback();
  EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(seq::Next(*pool_, "rtn", bucket), 2);
}

TEST_F(Sequences, ParallelDrawsAreDistinctAndConsecutive) {
  const auto bucket = 2024_y / date::July / 1;
  std::vector<int64_t> got(kParallelDraws);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kParallelDraws);
  for (int i = 0; i < kParallelDraws; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kParallelDraws) std::this_thread::yield();
      try {
        // Half draw inside a transaction of their own, half on the pool.
        if (i % 2 == 0) {
          got[i] = pool_->WithTx([&](database::Tx& tx) { return seq::Next(tx, "so", bucket); });
        } else {
          got[i] = seq::Next(*pool_, "so", bucket);
        }
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  std::sort(got.begin(), got.end());
  for (int i = 0; i < kParallelDraws; ++i) EXPECT_EQ(got[i], i + 1);
  EXPECT_EQ(Stored("so", bucket), kParallelDraws);
}

TEST_F(Sequences, BucketsRestartByKind) {
  const timeutil::BusinessClock jakarta(timeutil::LocateOrUTC("Asia/Jakarta"));
  // 23:59 and 00:01 in Jakarta (UTC+7) are 16:59 and 17:01 UTC.
  const auto late = At(2024_y / date::March / 14, 16h + 59min);
  const auto early_next = At(2024_y / date::March / 14, 17h + 1min);

  struct Draw {
    const char* key;
    date::year_month_day bucket;
    int64_t want;
  };
  const Draw draws[] = {
      // Day: the business date, not the UTC date, picks the bucket.
      {"sm", jakarta.LocalDate(late), 1},
      {"sm", jakarta.LocalDate(late), 2},
      {"sm", jakarta.LocalDate(early_next), 1},
      // Month: the first of the month; the 17th is a bucket of its own.
      {"vch", seq::MonthStart(2024_y / date::May / 17), 1},
      {"vch", seq::MonthStart(2024_y / date::May / 31), 2},
      {"vch", seq::MonthStart(2024_y / date::June / 1), 1},
      {"vch", 2024_y / date::May / 17, 1},
      // Fixed: never restarts; a key differing in case is another counter.
      {"CUS", seq::kFixedBucket, 1},
      {"CUS", seq::kFixedBucket, 2},
      {"cus", seq::kFixedBucket, 1},
  };
  for (const auto& d : draws) {
    SCOPED_TRACE(std::string(d.key) + " " + timeutil::BusinessClock::FormatDate(d.bucket));
    EXPECT_EQ(seq::Next(*pool_, d.key, d.bucket), d.want);
  }
  EXPECT_EQ(jakarta.LocalDate(late), 2024_y / date::March / 14);
  EXPECT_EQ(jakarta.LocalDate(early_next), 2024_y / date::March / 15);
}

TEST_F(Sequences, TimeIsBucketedOnTheClocksZone) {
  const timeutil::BusinessClock jakarta(timeutil::LocateOrUTC("Asia/Jakarta"));
  const timeutil::BusinessClock utc(nullptr);
  // 2024-05-31 18:00 UTC is already 1 June in Jakarta.
  const auto t = At(2024_y / date::May / 31, 18h);
  ASSERT_EQ(pool_->QueryRow("SHOW TimeZone").String(0), "Pacific/Pago_Pago");

  EXPECT_EQ(seq::Next(*pool_, "trk", t, jakarta), 1);
  EXPECT_EQ(Stored("trk", 2024_y / date::June / 1), 1);
  EXPECT_EQ(seq::Next(*pool_, "trk", t, utc), 1);
  EXPECT_EQ(Stored("trk", 2024_y / date::May / 31), 1);

  // Month start: local midnight of the 1st, on each clock.
  EXPECT_EQ(seq::MonthStart(t, jakarta), At(2024_y / date::May / 31, 17h));
  EXPECT_EQ(seq::MonthStart(t, utc), At(2024_y / date::May / 1, 0h));
  EXPECT_EQ(seq::Next(*pool_, "gln", seq::MonthStart(t, jakarta), jakarta), 1);
  EXPECT_EQ(Stored("gln", 2024_y / date::June / 1), 1);
}

TEST_F(Sequences, FailureNamesTheKeyAndKeepsTheCause) {
  auto tx = pool_->Begin();
  tx->Exec("DROP TABLE document_number_sequences");
  try {
    seq::Next(*tx, "pay", 2024_y / date::May / 1);
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with("seq pay: ")) << e.what();
    EXPECT_TRUE(database::HasCode(e, "42P01")) << e.what();
  }
  tx->Rollback();

  try {
    seq::Next(*pool_, "pay", date::year{2024} / date::February / 30);
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with("seq pay: ")) << e.what();
  }
}

}  // namespace

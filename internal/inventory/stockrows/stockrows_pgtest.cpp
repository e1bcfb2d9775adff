// The stock rows on a real database: missing rows made as asked, the locks
// taken in ascending product id, and writers that create and lock the same
// rows in any order never deadlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/inventory/stockrows/stockrows.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace inventory::stockrows {
namespace {

const errors::Kind kGone{"not found"};

// Each test gets a new database and one unit that its products refer to. The helpers insert
// through the pool, outside a test's own transaction, so their rows are committed and a rollback
// does not remove them.
class StockRowsDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, which would otherwise use a null pool.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("stockrows")));
    unit_ = pool_->QueryRow("INSERT INTO units (name, symbol) VALUES ('Botol', 'btl') RETURNING id")
                .Int64(0);
  }

  int64_t Product(const std::string& code) {
    return pool_
        ->QueryRow("INSERT INTO products (code, name, unit_id, selling_price) "
                   "VALUES ($1::text, $1::text, $2, 1000) RETURNING id",
                   code, unit_)
        .Int64(0);
  }
  int64_t Warehouse(const std::string& code) {
    return pool_
        ->QueryRow("INSERT INTO warehouses (code, name, is_active) VALUES ($1::text, $1::text, "
                   "true) RETURNING id",
                   code)
        .Int64(0);
  }
  int64_t Stock(int64_t product, int64_t warehouse, const char* quantity) {
    return pool_
        ->QueryRow("INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity, "
                   "last_updated_at) VALUES ($1, $2, $3::numeric, 0, now()) RETURNING id",
                   product, warehouse, quantity)
        .Int64(0);
  }
  int64_t RowsOf(int64_t warehouse) {
    return pool_->QueryRow("SELECT count(*) FROM stocks WHERE warehouse_id = $1", warehouse)
        .Int64(0);
  }

  std::shared_ptr<database::Pool> pool_;
  int64_t unit_ = 0;
};

TEST_F(StockRowsDB, MissingRowsAsAsked) {
  const int64_t p1 = Product("P1");
  const int64_t p2 = Product("P2");
  // The database is new and holds two products, so an id this far past the second has no product.
  const int64_t unknown = p2 + 1000;
  struct Case {
    const char* name;
    Missing missing;
    std::vector<int64_t> asked;
    std::vector<int64_t> want;  // products of the rows, in order
    const char* sqlstate;       // nullptr when it passes
  };
  // Traced for known products: p2, unknown, p1, p2 loses its duplicate, the unknown product is
  // filtered out, p2 gets a row at zero, and p1 and p2 come back in ascending order. SQLSTATE
  // 23503 is PostgreSQL's foreign key violation.
  const Case cases[] = {
      {"left missing", Missing::kLeave, {p2, p1, unknown}, {p1}, nullptr},
      {"a pair without a row is left out", Missing::kLeave, {p2}, {}, nullptr},
      {"created for known products", Missing::kCreateKnown, {p2, unknown, p1, p2}, {p1, p2},
       nullptr},
      {"created for all", Missing::kCreate, {p2, p1}, {p1, p2}, nullptr},
      {"an unknown product fails on its key", Missing::kCreate, {p2, unknown}, {}, "23503"},
      {"nothing asked", Missing::kCreate, {}, {}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A warehouse per case, because the row for p1 is committed and would otherwise collide with
    // that of the next case.
    const int64_t w = Warehouse("W" + std::to_string(++n));
    Stock(p1, w, "5");
    auto tx = pool_->Begin();
    try {
      const Rows rows = Lock(*tx, w, c.asked, c.missing);
      EXPECT_EQ(c.sqlstate, nullptr);
      std::vector<int64_t> got;
      for (const auto& [product, row] : rows) {
        got.push_back(product);
        EXPECT_EQ(row.warehouse_id, w);
        EXPECT_GT(row.id, 0);
        EXPECT_EQ(row.quantity, Decimal::FromInt(product == p1 ? 5 : 0));
        EXPECT_TRUE(row.reserved_quantity.IsZero());
      }
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(testdb::SecondSession([&] { return RowsOf(w); }), 1)
          << "a created row is seen only inside its transaction";
      // When no rows are wanted the count is still 1: the row of p1 exists, it was just not asked
      // for.
      EXPECT_EQ(static_cast<int64_t>(
                    tx->QueryRow("SELECT count(*) FROM stocks WHERE warehouse_id = $1", w)
                        .Int64(0)),
                static_cast<int64_t>(c.want.empty() ? 1 : c.want.size()));
    } catch (const database::PgError& e) {
      ASSERT_NE(c.sqlstate, nullptr) << e.what();
      EXPECT_EQ(e.Code(), c.sqlstate);
    }
    // Reached after the foreign key failure too, where the transaction is aborted and can only be
    // rolled back.
    tx->Rollback();
    EXPECT_EQ(RowsOf(w), 1) << "the created rows go with the rollback";
  }
}

// The row starts missing and is created at zero, so taking 3 gives -3. Reserving 2 on top passes
// only because the policy is permissive, and both values must survive the commit.
TEST_F(StockRowsDB, SavedRowsAndARowThatIsGone) {
  const int64_t w = Warehouse("W1");
  const int64_t p = Product("P1");
  {
    auto tx = pool_->Begin();
    Rows rows = Lock(*tx, w, std::vector<int64_t>{p});
    Take(rows.at(p), Decimal::FromInt(3), Policy::Permissive());
    Reserve(rows.at(p), Decimal::FromInt(2), Policy::Permissive());
    Save(*tx, rows, kGone);
    tx->Commit();
  }
  const auto saved = pool_->QueryRow(
      "SELECT quantity::text, reserved_quantity::text FROM stocks WHERE product_id = $1 AND "
      "warehouse_id = $2",
      p, w);
  EXPECT_EQ(Decimal::Parse(saved.Text(0)), Decimal::FromInt(-3));
  EXPECT_EQ(Decimal::Parse(saved.Text(1)), Decimal::FromInt(2));

  auto tx = pool_->Begin();
  Row gone;
  gone.id = 987654;
  try {
    // No row has this id, so the update changes 0 rows where 1 was given, and Save answers with
    // the caller's kind.
    Save(*tx, std::vector<Row>{gone}, kGone);
    ADD_FAILURE() << "a row that is gone was saved";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, kGone));
  }
}

// A holder keeps the middle row; the lock of all three, asked out of order,
// takes the first and waits there, without the last: ascending product id.
TEST_F(StockRowsDB, RowsAreLockedInAscendingProductOrder) {
  const int64_t w = Warehouse("W1");
  const int64_t p1 = Product("P1");
  const int64_t p2 = Product("P2");
  const int64_t p3 = Product("P3");
  const int64_t r1 = Stock(p1, w, "1");
  const int64_t r2 = Stock(p2, w, "1");
  const int64_t r3 = Stock(p3, w, "1");
  std::unique_ptr<database::Tx> holder = testdb::SecondSession([&] { return pool_->Begin(); });
  holder->Exec("SELECT id FROM stocks WHERE id = $1 FOR UPDATE", r2);

  std::vector<int64_t> order;
  // Lock blocks until the holder commits, so it runs on its own thread; the order it fills is read
  // only after the join.
  std::thread locker([&] {
    auto tx = pool_->Begin();
    for (const Row& row : Lock(*tx, {{p3, w}, {p1, w}, {p2, w}}, Missing::kCreate)) {
      order.push_back(row.product_id);
    }
    tx->Commit();
  });
  const bool waited = testdb::WaitForLockWaiters(*pool_, {.sessions = 1});
  // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_TRUE(waited);
  if (waited) {
    // All three rows exist, so the insert has nothing to create and the wait is on the lock
    // statement, stopped at the middle row.
    EXPECT_TRUE(testdb::RowLocked(*pool_, "stocks", r1)) << "the first row is held";
    EXPECT_FALSE(testdb::RowLocked(*pool_, "stocks", r3)) << "the last row waits its turn";
  }
  holder->Commit();
  locker.join();
  EXPECT_EQ(order, (std::vector<int64_t>{p1, p2, p3}));
}

// Writers that each create and lock an overlapping set of a fresh
// warehouse's rows, asked in any order, all finish: none is ended as a
// deadlock, and every take lands.
TEST_F(StockRowsDB, OverlappingWritersCreatingRowsNeverDeadlock) {
  std::vector<int64_t> products;
  // Each writer takes 4 of these 6 products, so two writers share at least 2 rows.
  for (int i = 0; i < 6; ++i) products.push_back(Product("P" + std::to_string(i)));
  constexpr int kRounds = 10;
  constexpr int kWriters = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A new warehouse each round has no stock rows, so the writers also compete to create them.
    const int64_t w = Warehouse("W" + std::to_string(round));
    std::vector<std::thread> writers;
    // Sized before the threads start, and each writer touches only its own slot, so no mutex is
    // needed.
    std::vector<std::string> failures(kWriters);
    for (int n = 0; n < kWriters; ++n) {
      writers.emplace_back([&, n] {
        // A distinct, repeatable seed for each writer: round 2, writer 3 gives 2 * 4 + 3 = 11.
        std::mt19937 rng(static_cast<uint32_t>(round * kWriters + n));
        std::vector<int64_t> mine = products;
        std::shuffle(mine.begin(), mine.end(), rng);
        mine.resize(4);
        try {
          auto tx = pool_->Begin();
          Rows rows = Lock(*tx, w, mine, Missing::kCreate);
          // With kCreate each asked product has a row, so at() finds them all.
          for (int64_t p : mine) Take(rows.at(p), Decimal::FromInt(1), Policy::Permissive());
          Save(*tx, rows, kGone);
          tx->Commit();
        } catch (const std::exception& e) {
          // An exception that left the thread would end the process, so it is kept as text and
          // checked after the joins.
          failures[n] = e.what();
        }
      });
    }
    for (std::thread& t : writers) t.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    // Four writers each take 1 from 4 rows, so the sum must be -16; an overwritten take would
    // leave it higher.
    EXPECT_EQ(Decimal::Parse(pool_->QueryRow("SELECT COALESCE(sum(quantity), 0)::text FROM "
                                             "stocks WHERE warehouse_id = $1",
                                             w)
                                 .Text(0)),
              Decimal::FromInt(-4 * kWriters));
  }
}

}  // namespace
}  // namespace inventory::stockrows

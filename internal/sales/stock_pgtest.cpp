// The stock helpers of sales on real rows: the negative-stock switch, the row
// created on first use, and parallel reservations that overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "internal/sales/errors.hpp"
#include "internal/sales/testsupport_price.hpp"

namespace sales {
namespace {

using decimal::Decimal;
using price_testing::D;
using price_testing::Failure;

class StockHelpers : public price_testing::PriceDBTest {};

TEST_F(StockHelpers, SwitchOnAndOff) {
  enum Op { kReserve, kRelease, kPermissive, kPOS, kRestock };
  struct Case {
    const char* name;
    Op op;
    bool allow;
    const char* quantity;  // nullptr: no stock row yet
    const char* reserved;
    const char* asked;
    const char* err;  // "" when it passes
    const char* want_quantity;  // after commit; nullptr: no row
    const char* want_reserved;
  };
  const Case cases[] = {
      {"reserve exactly the available quantity", kReserve, false, "10", "4", "6", "", "10", "10"},
      {"reserve one more than available", kReserve, false, "10", "4", "7", "stock insufficient",
       "10", "4"},
      {"reserve beyond stock with the switch on", kReserve, true, "10", "4", "7", "", "10", "11"},
      {"reserve without a row, switch off", kReserve, false, nullptr, nullptr, "1",
       "stock insufficient", nullptr, nullptr},
      {"reserve without a row, switch on", kReserve, true, nullptr, nullptr, "2", "", "0", "2"},
      {"release floors at zero", kRelease, false, "10", "3", "5", "", "10", "0"},
      {"release part", kRelease, false, "10", "3", "1.5", "", "10", "1.5"},
      {"permissive deduction below zero, switch off", kPermissive, false, "2", "1", "5", "", "-3",
       "1"},
      {"POS sale of 3 with 10 on hand and 8 reserved, switch off", kPOS, false, "10", "8", "3",
       "stock insufficient", "10", "8"},
      {"the same sale with the switch on", kPOS, true, "10", "8", "3", "", "7", "8"},
      {"POS sale of what is available", kPOS, false, "10", "8", "2", "", "8", "8"},
      {"restock", kRestock, false, "-3", "2", "5", "", "2", "2"},
      {"restock creates a missing row", kRestock, false, nullptr, nullptr, "4", "", "4", "0"},
  };
  int64_t w = Warehouse("W1");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t p = Product("P" + std::to_string(++n));
    if (c.quantity) SetStock(p, w, c.quantity, c.reserved);
    auto s = NewService(c.allow);
    StockMove move;
    auto tx = pool_->Begin();
    std::string err = Failure([&] {
      switch (c.op) {
        case kReserve: s->ReserveStock(*tx, p, w, D(c.asked)); break;
        case kRelease: s->ReleaseStock(*tx, p, w, D(c.asked)); break;
        case kPermissive: move = s->DeductPermissiveStock(*tx, p, w, D(c.asked)); break;
        case kPOS: move = s->DeductPOSStock(*tx, p, w, D(c.asked)); break;
        case kRestock: move = s->RestockStock(*tx, p, w, D(c.asked)); break;
      }
    });
    EXPECT_EQ(err, c.err);
    // A refusal rolls back the caller's transaction, with any row it created.
    if (err.empty()) {
      tx->Commit();
    } else {
      tx->Rollback();
    }
    auto row = Stock(p, w);
    if (!c.want_quantity) {
      EXPECT_FALSE(row.has_value());
      continue;
    }
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->first, D(c.want_quantity));
    EXPECT_EQ(row->second, D(c.want_reserved));
    if (err.empty() && c.op != kReserve && c.op != kRelease) {
      EXPECT_EQ(move.before, c.quantity ? D(c.quantity) : Decimal());
      EXPECT_EQ(move.after, D(c.want_quantity));
    }
  }
}

// A sale's deductions taken together give what they give one by one: the
// same moves line by line (a product sold twice chains), the same refusal and
// the same rows after the commit.
TEST_F(StockHelpers, TillDeductionsOfASaleMatchTheOneByOneDeductions) {
  struct Line {
    int product;  // index into the case's stock
    const char* quantity;
  };
  struct Case {
    const char* name;
    bool allow;
    std::vector<std::pair<const char*, const char*>> stock;  // quantity, reserved; null: no row
    std::vector<Line> lines;  // ascending product
    const char* err;
  };
  const Case cases[] = {
      {"three products, each covered", false, {{"10", "0"}, {"5", "1"}, {"2.5", "0"}},
       {{0, "3"}, {1, "4"}, {2, "2.5"}}, ""},
      {"one product on two lines chains", false, {{"10", "2"}, {"4", "0"}},
       {{0, "3"}, {0, "5"}, {1, "1"}}, ""},
      {"the second line of a product runs short", false, {{"10", "2"}, {"4", "0"}},
       {{0, "5"}, {0, "4"}, {1, "1"}}, "stock insufficient"},
      {"reserved units are not for sale", false, {{"3", "1"}, {"9", "9"}},
       {{0, "1"}, {1, "0.5"}}, "stock insufficient"},
      {"below zero with the switch on", true, {{"1", "0"}, {"0", "3"}},
       {{0, "2"}, {0, "1"}, {1, "4"}}, ""},
      {"a product without a row, switch on", true, {{"2", "0"}, {nullptr, nullptr}, {"7", "0"}},
       {{0, "1"}, {1, "2"}, {2, "3"}}, ""},
  };
  const int64_t w = Warehouse("W1");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      std::string err;
      std::vector<std::pair<Decimal, Decimal>> moves;
      std::vector<std::optional<std::pair<Decimal, Decimal>>> rows;
    };
    const auto run = [&](bool together) {
      std::vector<int64_t> products;
      for (const auto& [q, r] : c.stock) {
        products.push_back(Product("T" + std::to_string(++n)));
        if (q) SetStock(products.back(), w, q, r);
      }
      std::vector<std::pair<int64_t, Decimal>> lines;
      for (const Line& l : c.lines) lines.emplace_back(products[l.product], D(l.quantity));
      auto s = NewService(c.allow);
      Outcome out;
      auto tx = pool_->Begin();
      out.err = Failure([&] {
        std::vector<StockMove> moves;
        if (together) {
          moves = s->DeductPOSStockLines(*tx, w, lines);
        } else {
          for (const auto& [p, q] : lines) moves.push_back(s->DeductPOSStock(*tx, p, w, q));
        }
        for (const StockMove& m : moves) out.moves.emplace_back(m.before, m.after);
      });
      if (out.err.empty()) {
        tx->Commit();
      } else {
        tx->Rollback();
      }
      for (int64_t p : products) out.rows.push_back(Stock(p, w));
      return out;
    };
    const Outcome together = run(true);
    const Outcome alone = run(false);
    EXPECT_EQ(together.err, c.err);
    EXPECT_EQ(together.err, alone.err);
    EXPECT_EQ(together.moves, alone.moves);
    EXPECT_EQ(together.rows, alone.rows);
    if (together.err.empty()) {
      EXPECT_EQ(together.moves.size(), c.lines.size());
    }
  }
}

TEST_F(StockHelpers, LockCreatesTheRowOnlyInsideTheTransaction) {
  int64_t w = Warehouse("W1");
  int64_t p = Product("P1");
  auto s = NewService(true);
  {
    auto tx = pool_->Begin();
    StockRow row = s->LockStock(*tx, p, w);
    EXPECT_GT(row.id, 0);
    EXPECT_EQ(row.product_id, p);
    EXPECT_EQ(row.warehouse_id, w);
    EXPECT_TRUE(row.quantity.IsZero());
    EXPECT_TRUE(row.reserved_quantity.IsZero());
    // Locking again in the same transaction finds the same row.
    EXPECT_EQ(s->LockStock(*tx, p, w).id, row.id);
    tx->Rollback();
  }
  EXPECT_FALSE(Stock(p, w).has_value());
}

TEST_F(StockHelpers, PricingWithoutAndWithAResolver) {
  const int64_t p1 = Product("P1", "1250.50");
  const int64_t gone = Product("P2", "10");
  pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", gone);
  auto s = NewService(true);
  auto tx = pool_->Begin();
  const Context ctx;

  EXPECT_EQ(Failure([&] { s->PriceLines(ctx, *tx, {}); }), "items are required");
  // Without a resolver: the selling price in the base unit, nothing else.
  auto lines = s->PriceLines(ctx, *tx, {{p1, 9, D("3"), 4}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].product_id, p1);
  EXPECT_EQ(lines[0].unit_price, D("1250.50"));
  EXPECT_EQ(lines[0].conversion_factor, D("1"));
  EXPECT_EQ(lines[0].min_purchase, D("1"));
  EXPECT_EQ(lines[0].quantity, D("3"));
  EXPECT_EQ(lines[0].base_quantity, D("3"));
  EXPECT_FALSE(lines[0].product_unit_id.has_value());
  EXPECT_FALSE(lines[0].unit_id.has_value());
  EXPECT_EQ(lines[0].membership_tier, "");
  EXPECT_TRUE(lines[0].membership_discount_amount.IsZero());
  const std::vector<PriceRequest> two = {{p1, {}, D("1"), {}}, {gone, {}, D("1"), {}}};
  EXPECT_EQ(Failure([&] { s->PriceLines(ctx, *tx, two); }), "not found");

  // With one: its answer and its error, unchanged, on the caller's handle.
  database::DBTX* seen = nullptr;
  s->WithPricing([&](const Context&, database::DBTX& db, const std::vector<PriceRequest>& reqs) {
    seen = &db;
    if (reqs.size() > 1) throw errors::Text("line 2: product not found");
    PricedLine l;
    l.product_id = reqs[0].product_id;
    l.unit_price = D("7");
    return std::vector<PricedLine>{l};
  });
  lines = s->PriceLines(ctx, *tx, {{gone, {}, D("1"), {}}});
  EXPECT_EQ(seen, tx.get());
  EXPECT_EQ(lines.at(0).unit_price, D("7"));
  EXPECT_EQ(Failure([&] { s->PriceLines(ctx, *tx, two); }), "line 2: product not found");
  EXPECT_EQ(Failure([&] { s->PriceLines(ctx, *tx, {}); }), "items are required");
}

// Many transactions reserve overlapping products at once, several lines
// each in product order, with negative stock refused: none may reserve more
// than is available, and none may deadlock.
TEST_F(StockHelpers, ParallelOverlappingReservations) {
  constexpr int kProducts = 5;
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  const int64_t w = Warehouse("W1");
  std::vector<int64_t> products;
  for (int i = 0; i < kProducts; ++i) {
    products.push_back(Product("C" + std::to_string(i)));
    SetStock(products.back(), w, "30", "0");
  }
  // A pair nobody has a row for yet, reserved with the switch on: the first
  // inserts race, and every reservation must land on the one row.
  const int64_t fresh = Product("FRESH");

  auto strict = NewService(false);
  auto lenient = NewService(true);
  std::mutex mu;
  std::map<int64_t, Decimal> committed;  // product -> reserved by committed transactions
  std::vector<std::string> unexpected;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      for (int r = 0; r < kRounds; ++r) {
        std::vector<std::pair<int64_t, Decimal>> lines;
        for (int64_t p : products) {
          if (rng() % 2) {
            lines.emplace_back(p, Decimal::FromInt(1 + static_cast<int64_t>(rng() % 3)));
          }
          // Now and then a second line of the same product: the row is locked again.
          if (rng() % 7 == 0) lines.emplace_back(p, Decimal::FromInt(1));
        }
        if (lines.empty()) lines.emplace_back(products[0], Decimal::FromInt(1));
        try {
          auto tx = pool_->Begin();
          for (const auto& [p, q] : lines) strict->ReserveStock(*tx, p, w, q);
          lenient->ReserveStock(*tx, fresh, w, Decimal::FromInt(1));
          tx->Commit();
          std::lock_guard lock(mu);
          for (const auto& [p, q] : lines) committed[p] += q;
          committed[fresh] += Decimal::FromInt(1);
        } catch (const errors::Error& e) {
          if (errors::Is(e, ErrStockInsufficient)) {
            ++refused;
            continue;
          }
          std::lock_guard lock(mu);
          unexpected.push_back(e.what());
        } catch (const std::exception& e) {
          std::lock_guard lock(mu);
          unexpected.push_back(e.what());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();  // a deadlock would show here
  // Demand is well above supply, so the limit was really met.
  EXPECT_GT(refused.load(), 0);
  for (int64_t p : products) {
    auto row = Stock(p, w);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->first, D("30"));
    EXPECT_LE(row->second, D("30")) << "product " << p;
    EXPECT_EQ(row->second, committed[p]) << "product " << p;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM stocks WHERE product_id = " + std::to_string(fresh)), 1);
  auto row = Stock(fresh, w);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->second, committed[fresh]);
}

}  // namespace
}  // namespace sales

// The pricing service as the composition root builds it, against a fresh
// database: both membership hooks installed, every read on the caller's
// transaction, and the sales port's lines in request order.
#include <gtest/gtest.h>

#include "cmd/server/business_adapters.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using decimal::Decimal;

class PricingWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("pricingwire")));
    // A product of 1,000 a piece, a gold member, a lapsed gold member and a
    // customer without membership.
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES ('P1', 'Beras', 1, 1000);
      INSERT INTO customers (code, name) VALUES ('C1', 'Gold'), ('C2', 'Lapsed'), ('C3', 'None');
      INSERT INTO memberships (member_number, customer_id, tier, joined_date, is_active)
        SELECT 'M-' || code, id, 'gold', current_date, code = 'C1' FROM customers
        WHERE code IN ('C1', 'C2');
    )sql");
    for (const char* code : {"C1", "C2", "C3"}) customers_.push_back(Customer(*pool_, code));
  }
  static int64_t Customer(database::DBTX& db, const char* code) {
    return db.QueryRow("SELECT id FROM customers WHERE code = $1", std::string(code)).Int64(0);
  }
  static sales::PriceRequest Line(int64_t product, const char* qty,
                                  std::optional<int64_t> customer) {
    return sales::PriceRequest{product, std::nullopt, Decimal::Parse(qty), customer};
  }
  // The error text of pricing one line for customer 1 inside a transaction.
  std::string Failure(const BuiltPricing& built) {
    auto tx = pool_->Begin();
    try {
      built.sales_prices({}, *tx, {Line(1, "1", customers_[0])});
    } catch (const errors::Error& e) {
      return e.Message();
    }
    return "no error";
  }

  std::shared_ptr<database::Pool> pool_;
  std::vector<int64_t> customers_;  // gold, lapsed gold, none
};

TEST_F(PricingWiring, PricesInsideTheCallersTransactionWithMembership) {
  BuiltPricing built = BuildPricing(pool_);
  ASSERT_NE(built.service, nullptr);

  auto tx = pool_->Begin();
  // Rows the caller has not committed are seen: every read joins its transaction.
  tx->Exec(
      "INSERT INTO products (code, name, unit_id, selling_price) VALUES ('P2', 'Gula', 1, 15)");
  tx->ExecScript(
      "INSERT INTO customers (code, name) VALUES ('C4', 'New member');"
      "INSERT INTO memberships (member_number, customer_id, tier, joined_date) "
      "SELECT 'M-4', id, 'platinum', current_date FROM customers WHERE code = 'C4'");
  auto lines = built.sales_prices({}, *tx,
                                  {Line(1, "2", customers_[0]), Line(1, "3", customers_[1]),
                                   Line(1, "1", customers_[2]), Line(1, "1", std::nullopt),
                                   Line(2, "10", Customer(*tx, "C4"))});
  struct Want {
    int64_t product;
    const char* unit_price;
    const char* tier;
    const char* discount;
  };
  const Want want[] = {
      {1, "1000", "gold", "100"},  // 5% of 2,000
      {1, "1000", "", "0"},        // inactive membership
      {1, "1000", "", "0"},        // no membership
      {1, "1000", "", "0"},        // no customer
      {2, "15", "platinum", "12"},  // 8% of 150
  };
  ASSERT_EQ(lines.size(), std::size(want));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].product_id, want[i].product);
    EXPECT_EQ(lines[i].unit_price, Decimal::Parse(want[i].unit_price));
    EXPECT_EQ(lines[i].unit_name, "Pieces");
    EXPECT_EQ(lines[i].membership_tier, want[i].tier);
    EXPECT_EQ(lines[i].membership_discount_amount, Decimal::Parse(want[i].discount));
  }
  EXPECT_EQ(lines[4].base_quantity, Decimal::Parse("10"));

  // A failing line names its position; nothing is answered.
  try {
    built.sales_prices({}, *tx, {Line(1, "1", customers_[0]), Line(999, "1", customers_[0])});
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "line 2: product not found");
  }
}

// The sales service as the composition root builds it prices through pricing
// inside the caller's transaction, and its failures name the line.
TEST_F(PricingWiring, SalesServicePricesThroughPricing) {
  auto seq = std::make_shared<const KVSeq>(pool_);
  auto sales = BuildSalesCore(std::make_shared<sales::Repository>(pool_), seq, timeutil::JakartaClock(), false,
                                 BuildPricing(pool_).sales_prices);
  EXPECT_FALSE(sales->AllowNegativeStock());
  auto tx = pool_->Begin();
  auto lines = sales->PriceLines({}, *tx, {Line(1, "2", customers_[0])});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unit_price, Decimal::FromInt(1000));
  EXPECT_EQ(lines[0].membership_tier, "gold");
  try {
    sales->PriceLines({}, *tx, {Line(1, "1", customers_[0]), Line(999, "1", std::nullopt)});
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "line 2: product not found");
  }
  tx->Rollback();
  // Its numbers come from the shared counters, on the caller's transaction.
  auto numbered = pool_->Begin();
  EXPECT_EQ(sales->OrderCode("so", "SO", numbered.get()).substr(0, 3), "SO-");
  numbered->Rollback();
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM document_number_sequences WHERE prefix = 'so'")
                .Int64(0),
            0);
}

// The tier percent comes from the installed tier hook, not pricing's own
// table: a tier read that refuses makes the line fail.
TEST_F(PricingWiring, BothHooksAreInstalled) {
  struct Case {
    const char* name;
    TierByCode tier;
    const char* want;
  };
  const Case cases[] = {
      {"fixed discount",
       [](database::DBTX&, const std::string&) {
         return TierRecord{true, "fixed", Decimal::FromInt(500)};
       },
       "line 1: unsupported membership discount type"},
      {"inactive tier",
       [](database::DBTX&, const std::string&) {
         return TierRecord{false, "percentage", Decimal::FromInt(5)};
       },
       "line 1: membership tier inactive"},
      {"no tier row",
       [](database::DBTX&, const std::string&) -> TierRecord {
         throw errors::Error(ErrMembershipRowNotFound);
       },
       "line 1: membership tier not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricingReads reads;
    reads.tier = c.tier;
    EXPECT_EQ(Failure(BuildPricing(pool_, reads)), c.want);
  }

  // Without a membership hook there would be no discount at all.
  PricingReads failing;
  failing.membership = [](database::DBTX&, int64_t) -> MembershipRecord {
    throw errors::Text("membership read failed");
  };
  EXPECT_EQ(Failure(BuildPricing(pool_, failing)), "line 1: membership read failed");
}

TEST_F(PricingWiring, CatalogueTierByCodeReadsExactCodes) {
  auto read = CatalogueTierByCode();
  EXPECT_EQ(read(*pool_, "bronze").discount_value, Decimal::FromInt(2));
  EXPECT_EQ(read(*pool_, "silver").discount_value, Decimal::Parse("3.5"));
  EXPECT_EQ(read(*pool_, "platinum").discount_type, "percentage");
  for (const char* code : {"Gold", " gold", "diamond", ""}) {
    try {
      read(*pool_, code);
      ADD_FAILURE() << code;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrMembershipRowNotFound)) << code;
    }
  }
}

// The composition root's hooks over the real catalogue: a tier edited there
// changes what pricing answers, inside the caller's transaction.
TEST_F(PricingWiring, CatalogueChangesReachPricing) {
  const BuiltPricing built = BuildPricing(pool_);
  pool_->ExecScript(R"sql(
    INSERT INTO customers (code, name) VALUES ('C4', 'Bronze');
    INSERT INTO memberships (member_number, customer_id, tier, joined_date)
      SELECT 'M-C4', id, 'bronze', current_date FROM customers WHERE code = 'C4';
  )sql");
  const int64_t bronze = Customer(*pool_, "C4");
  struct Case {
    const char* name;
    const char* change;  // applied inside the pricing transaction
    int64_t customer;
    const char* want;  // error text, or the discount of one piece
  };
  const Case cases[] = {
      {"seeded gold", "SELECT 1", customers_[0], "500"},
      {"gold switched to fixed", "UPDATE membership_tiers SET discount_type = 'fixed' "
       "WHERE code = 'gold'", customers_[0], "line 1: unsupported membership discount type"},
      {"bronze switched off", "UPDATE membership_tiers SET is_active = false "
       "WHERE code = 'bronze'", bronze, "line 1: membership tier inactive"},
      {"lapsed membership", "UPDATE membership_tiers SET is_active = false", customers_[1], "0"},
      {"no membership", "UPDATE membership_tiers SET is_active = false", customers_[2], "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = pool_->Begin();
    tx->Exec(c.change);
    try {
      auto lines = built.sales_prices({}, *tx, {Line(1, "10", c.customer)});
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].membership_discount_amount, Decimal::Parse(c.want));
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.want);
    }
  }
}

}  // namespace
}  // namespace app

// Line pricing against a fresh, fully migrated database: a table of lines
// priced by hand, the failures in their order, the "line N" wrapping, the
// membership hooks (recording fakes) and reads inside the caller's transaction.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/pricing/pricing.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace pricing {
namespace {

using decimal::Decimal;

// Amounts are written as text, so expected values are exact decimals and not rounded binary
// floating point.
Decimal D(std::string_view s) { return Decimal::Parse(s); }

// Fixed ids from a fresh database: units 1 (Pieces, pcs) and 2 (Box, no
// symbol); products and configurations as numbered below.
constexpr std::string_view kCatalogue = R"sql(
INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs'), ('Box', NULL);
INSERT INTO products (code, name, unit_id, selling_price, is_active) VALUES
  ('P1', 'Plain',          1, 1000,    true),   -- 1: no configuration
  ('P2', 'Own price box',  1, 50,      true),   -- 2: box with its own price
  ('P3', 'Scaled box',     1, 999.99,  true),   -- 3: box priced from the product
  ('P4', 'Third',          1, 3000,    true),   -- 4: factor 0.3333
  ('P5', 'Odd price',      1, 3333.33, true),   -- 5: no configuration
  ('P6', 'Dozen minimum',  1, 10,      true),   -- 6: base with minimum 12
  ('P7', 'Inactive',       1, 10,      false),  -- 7
  ('P8', 'Deleted',        1, 10,      true),   -- 8: stamped
  ('P9', 'Inactive base',  1, 700,     true),   -- 9: base inactive, box active
  ('P10', 'No unit',       NULL, 5,    true),   -- 10: no unit at all
  ('P11', 'Big',           1, 33333.33, true),  -- 11
  ('P12', 'Tenner',        1, 10.20,   true),   -- 12
  ('P13', 'One',           1, 1,       true);   -- 13
UPDATE products SET deleted_at = now() WHERE code = 'P8';
INSERT INTO product_units (product_id, unit_id, conversion_factor, selling_price, min_purchase,
                           is_base, is_active) VALUES
  (2, 2, 12,     12000, 1,  false, true),   -- 1
  (3, 2, 12.5,   NULL,  1,  false, true),   -- 2
  (4, 2, 0.3333, NULL,  1,  false, true),   -- 3
  (6, 1, 1,      NULL,  12, true,  true),   -- 4: base of P6
  (9, 1, 1,      NULL,  1,  true,  false),  -- 5: inactive base of P9
  (9, 2, 6,      4000,  1,  false, true),   -- 6: active box of P9
  (2, 1, 1,      NULL,  1,  false, false),  -- 7: inactive pieces of P2
  (7, 1, 1,      NULL,  1,  true,  true);   -- 8: active base of inactive P7
)sql";

// Counts the statements run through it.
class CountingHandle final : public database::DBTX {
 public:
  // Keeps a reference, so the wrapped handle must outlive this one.
  explicit CountingHandle(database::DBTX& inner) : inner_(inner) {}
  database::Result Run(std::string_view sql, std::span<const database::Param> params) override {
    // Counted before the call is passed on, so a statement that fails is included.
    ++statements;
    return inner_.Run(sql, params);
  }
  // Scripts are passed on without being counted.
  void ExecScript(std::string_view sql) override { inner_.ExecScript(sql); }
  int statements = 0;

 private:
  database::DBTX& inner_;
};

// googletest builds the fixture anew for each test, so each one starts with its own database,
// catalogue and service, and changes made by one test do not reach the next. service_ has no
// membership hooks; tests that need them build their own Service on pool_.
class Pricing : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the still empty pool_
    // and service_ are not used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("pricing")));
    pool_->ExecScript(kCatalogue);
    service_ = std::make_shared<Service>(std::make_shared<Repository>(pool_));
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Service> service_;
};

// The expected side of one priced line. Numbers are text that goes through D, and an absent
// product_unit_id means the product itself served as the unit.
struct Want {
  std::optional<int64_t> product_unit_id;
  std::optional<int64_t> unit_id;
  const char* unit_name;
  const char* unit_symbol;
  const char* factor;
  const char* unit_price;
  const char* min_purchase;
  const char* base_quantity;
  const char* line_subtotal;
};

// Runs each row alone first, then all of them as one order. There are no hooks here, so the
// discount fields must keep their defaults.
TEST_F(Pricing, PricesLinesAsComputedByHand) {
  struct Case {
    const char* name;
    Request req;
    Want want;
  };
  // Expected values follow from kCatalogue. The box of P4 costs 3000 x 0.3333 = 999.90, so three
  // cost 2999.70 and hold 3 x 0.3333 = 0.9999 base units. The box of P2 has its own price of
  // 12000, where scaling the product's price would give 50 x 12 = 600.
  const Case cases[] = {
      {"no configuration: the product is the unit",
       {1, std::nullopt, D("3"), std::nullopt},
       {std::nullopt, 1, "Pieces", "pcs", "1", "1000", "1", "3", "3000"}},
      {"product unit id 0 is the default unit",
       {1, 0, D("2"), std::nullopt},
       {std::nullopt, 1, "Pieces", "pcs", "1", "1000", "1", "2", "2000"}},
      {"own price of the configuration wins over the product's",
       {2, 1, D("2"), std::nullopt},
       {1, 2, "Box", "", "12", "12000", "1", "24", "24000"}},
      {"no own price: product price x factor, half away from zero (12499.875)",
       {3, 2, D("1"), std::nullopt},
       {2, 2, "Box", "", "12.5", "12499.88", "1", "12.5", "12499.88"}},
      {"base quantity to 4 places (3 x 0.3333)",
       {4, 3, D("3"), std::nullopt},
       {3, 2, "Box", "", "0.3333", "999.9", "1", "0.9999", "2999.7"}},
      {"subtotal half away from zero (2.5 x 3333.33 = 8333.325)",
       {5, std::nullopt, D("2.5"), std::nullopt},
       {std::nullopt, 1, "Pieces", "pcs", "1", "3333.33", "1", "2.5", "8333.33"}},
      {"a quantity equal to the minimum passes",
       {6, std::nullopt, D("12"), std::nullopt},
       {4, 1, "Pieces", "pcs", "1", "10", "12", "12", "120"}},
      {"inactive base: priced on the product although a box is active",
       {9, std::nullopt, D("1"), std::nullopt},
       {std::nullopt, 1, "Pieces", "pcs", "1", "700", "1", "1", "700"}},
      {"a product without unit has no unit id and empty names",
       {10, std::nullopt, D("1"), std::nullopt},
       {std::nullopt, std::nullopt, "", "", "1", "5", "1", "1", "5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a null handle the repository reads on its pool.
    Resolved r = service_->Resolve(nullptr, c.req);
    EXPECT_EQ(r.product_id, c.req.product_id);
    EXPECT_EQ(r.product_unit_id, c.want.product_unit_id);
    EXPECT_EQ(r.unit_id, c.want.unit_id);
    EXPECT_EQ(r.unit_name, c.want.unit_name);
    EXPECT_EQ(r.unit_symbol, c.want.unit_symbol);
    EXPECT_EQ(r.conversion_factor, D(c.want.factor));
    EXPECT_EQ(r.unit_price, D(c.want.unit_price));
    EXPECT_EQ(r.min_purchase, D(c.want.min_purchase));
    // The quantity comes back as requested, in the sold unit; the conversion shows in
    // base_quantity alone.
    EXPECT_EQ(r.quantity, c.req.quantity);
    EXPECT_EQ(r.base_quantity, D(c.want.base_quantity));
    EXPECT_EQ(r.line_subtotal, D(c.want.line_subtotal));
    // Without a discount the final subtotal is a plain copy of the line subtotal.
    EXPECT_EQ(r.final_subtotal, r.line_subtotal);
    EXPECT_EQ(r.membership_tier, "");
    EXPECT_TRUE(r.membership_discount_amount.IsZero());
  }
  // The whole table as the lines of one order: the same answers, from two
  // reads of the catalogue however many lines there are.
  std::vector<Request> all;
  for (const auto& c : cases) all.push_back(c.req);
  all.push_back(cases[0].req);  // a product twice
  // ResolveAll hands this handle down to the repository, which prefers it to the pool, so the
  // batch's catalogue reads are counted here.
  CountingHandle counted(*pool_);
  const std::vector<Resolved> together = service_->ResolveAll(&counted, all);
  // One statement for products and one for configurations, although there are ten lines. A read
  // per line would raise the count.
  EXPECT_EQ(counted.statements, 2);
  ASSERT_EQ(together.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    // The single route asks the store id by id, so equal fields show that the catalogue maps lead
    // to the same rows. That includes P9, whose inactive base must be left out on both routes.
    const Resolved alone = service_->Resolve(nullptr, all[i]);
    EXPECT_EQ(together[i].product_unit_id, alone.product_unit_id);
    EXPECT_EQ(together[i].unit_id, alone.unit_id);
    EXPECT_EQ(together[i].unit_name, alone.unit_name);
    EXPECT_EQ(together[i].unit_symbol, alone.unit_symbol);
    EXPECT_EQ(together[i].conversion_factor, alone.conversion_factor);
    EXPECT_EQ(together[i].unit_price, alone.unit_price);
    EXPECT_EQ(together[i].min_purchase, alone.min_purchase);
    EXPECT_EQ(together[i].base_quantity, alone.base_quantity);
    EXPECT_EQ(together[i].line_subtotal, alone.line_subtotal);
    EXPECT_EQ(together[i].product_code, alone.product_code);
  }

  // Product code and name are not part of Want, so their literal values are checked here.
  Resolved p1 = service_->Resolve(nullptr, {1, std::nullopt, D("1"), std::nullopt});
  EXPECT_EQ(p1.product_code, "P1");
  EXPECT_EQ(p1.product_name, "Plain");
  // Rounded results carry their places.
  EXPECT_EQ(service_->Resolve(nullptr, {3, 2, D("1"), std::nullopt}).unit_price.StringFixed(2),
            "12499.88");
}

// The rows follow the order of the checks in ResolveOne: quantity, product, its activity,
// configuration, its owner, its activity, minimum. Swapping checks there can change which error a
// caller gets for a line that breaks two rules.
TEST_F(Pricing, RefusesLinesInTheDocumentedOrder) {
  struct Case {
    const char* name;
    Request req;
    const errors::Kind* kind;
    const char* text;
  };
  // The first row breaks two rules at once: product 999 does not exist, yet the zero quantity is
  // what gets reported. Configuration 5 is the inactive base of P9; naming it is refused, while
  // leaving the id out would price P9 on the product itself.
  const Case cases[] = {
      {"zero quantity before anything is read",
       {999, std::nullopt, D("0"), std::nullopt},
       &ErrInvalidQuantity,
       "quantity must be greater than 0"},
      {"negative quantity",
       {1, std::nullopt, D("-1"), std::nullopt},
       &ErrInvalidQuantity,
       "quantity must be greater than 0"},
      {"unknown product",
       {999, std::nullopt, D("1"), std::nullopt},
       &ErrProductNotFound,
       "product not found"},
      {"deleted product",
       {8, std::nullopt, D("1"), std::nullopt},
       &ErrProductNotFound,
       "product not found"},
      {"inactive product with an active base",
       {7, std::nullopt, D("1"), std::nullopt},
       &ErrProductInactive,
       "product is not active"},
      {"unknown configuration",
       {1, 999, D("1"), std::nullopt},
       &ErrProductUnitNotFound,
       "product unit not found"},
      {"configuration of another product",
       {1, 1, D("1"), std::nullopt},
       &ErrProductUnitMismatch,
       "product_unit does not belong to this product"},
      {"named inactive configuration",
       {2, 7, D("1"), std::nullopt},
       &ErrProductUnitInactive,
       "product unit is not active"},
      {"named inactive base although an active box exists",
       {9, 5, D("1"), std::nullopt},
       &ErrProductUnitInactive,
       "product unit is not active"},
      {"half a piece is below the minimum of 1",
       {1, std::nullopt, D("0.5"), std::nullopt},
       &ErrBelowMinPurchase,
       "quantity is below the configured minimum purchase: 1 required, 0.5 requested"},
      {"just below a minimum of 12",
       {6, std::nullopt, D("11.9999"), std::nullopt},
       &ErrBelowMinPurchase,
       "quantity is below the configured minimum purchase: 12 required, 11.9999 requested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      service_->Resolve(nullptr, c.req);
      // ADD_FAILURE records the failure without ending the test, so the remaining rows still run.
      ADD_FAILURE() << "priced";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, *c.kind)) << e.what();
      EXPECT_STREQ(e.what(), c.text);
    }
    // Read with the other lines of an order, after a line that passes.
    try {
      service_->ResolveAll(nullptr, {{13, std::nullopt, D("1"), std::nullopt}, c.req});
      ADD_FAILURE() << "priced";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, *c.kind)) << e.what();
      EXPECT_EQ(std::string(e.what()), "line 2: " + std::string(c.text));
    }
  }
}

TEST_F(Pricing, ResolveAllWrapsTheFirstFailureWithItsLineAndReturnsNothing) {
  std::vector<Request> lines = {
      {1, std::nullopt, D("1"), std::nullopt},
      {2, 1, D("1"), std::nullopt},
      {8, std::nullopt, D("1"), std::nullopt},  // deleted
      {999, std::nullopt, D("0"), std::nullopt},
  };
  try {
    service_->ResolveAll(nullptr, lines);
    ADD_FAILURE() << "priced";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "line 3: product not found");
    EXPECT_TRUE(errors::Is(e, ErrProductNotFound));
  }

  // Cuts off the two failing lines; the others must now be priced and come back in the order
  // given.
  lines.resize(2);
  auto out = service_->ResolveAll(nullptr, lines);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].product_id, 1);
  EXPECT_EQ(out[1].product_id, 2);
  // An empty order is not an error.
  EXPECT_TRUE(service_->ResolveAll(nullptr, {}).empty());
}

// Records every call of the membership hooks with the handle it was given.
struct RecordingHooks {
  // id is the customer for a lookup and 0 for a resolve, which is not told the customer; tier is
  // filled for a resolve alone.
  struct Call {
    database::DBTX* db;
    int64_t id;
    std::string tier;
  };
  std::vector<Call> lookups;
  std::vector<Call> resolves;
  // The answers the fakes give. The lambdas read them when called, so a test can change them after
  // the service has been built.
  std::optional<std::string> tier;
  Decimal percent;
  bool fail_lookup = false;

  // The lambda captures this, so the recorder must not be moved and must outlive the services that
  // call it. The tests declare it before the Service, and locals are destroyed in reverse order.
  MembershipLookup Lookup() {
    return [this](database::DBTX* db, int64_t customer_id) -> std::optional<std::string> {
      // Recorded ahead of the possible throw, so a failing lookup leaves a trace as well.
      lookups.push_back({db, customer_id, ""});
      if (fail_lookup) throw errors::Text("membership read failed");
      return tier;
    };
  }
  TierBenefitResolver Resolver() {
    return [this](database::DBTX* db, const std::string& code) {
      resolves.push_back({db, 0, code});
      // This one code makes the resolver fail, which lets a test tell a resolver error from a
      // failed lookup.
      if (code == "retired") throw errors::Text("membership tier inactive");
      return percent;
    };
  }
};

// Each row gets its own recorder and Service, so the call counts at the end belong to that row.
TEST_F(Pricing, MembershipDiscountFromTheHooks) {
  struct Case {
    const char* name;
    int64_t product_id;
    const char* quantity;
    std::optional<std::string> tier;
    bool with_resolver;
    const char* percent;  // given by the resolver
    const char* want_percent;
    const char* want_amount;
    const char* want_final;
  };
  // For gold, 33333.33 x 5 / 100 = 1666.6665 rounds to 1666.67 and leaves 31666.66. For platinum,
  // two of P1 cost 2000, and 8 percent of that is 160. With the resolver's 10 percent, 3333.333
  // rounds to 3333.33 and leaves 30000.00.
  const Case cases[] = {
      {"built-in gold, 5 % of 33333.33", 11, "1", "gold", false, "0", "5", "1666.67", "31666.66"},
      {"built-in code is trimmed and case-folded", 11, "1", "  Gold ", false, "0", "5", "1666.67",
       "31666.66"},
      {"built-in platinum", 1, "2", "platinum", false, "0", "8", "160", "1840"},
      {"the resolver's percent wins over the built-in table", 11, "1", "gold", true, "10", "10",
       "3333.33", "30000"},
      // 1.00 x 0.4999999999999999999 / 100 = 0.004999999999999999999: taken to
      // 16 places it is 0.0050000000000000, which rounds to 0.01 (0.00 exactly).
      {"the quotient is taken to 16 places first", 13, "1", "odd", true, "0.4999999999999999999",
       "0.4999999999999999999", "0.01", "0.99"},
      // 10.20 x -2.5 / 100 = -0.255: half away from zero gives -0.26.
      {"nothing bounds the percent; halves round away from zero", 12, "1", "odd", true, "-2.5",
       "-2.5", "-0.26", "10.46"},
      {"no tier: no discount", 11, "1", std::nullopt, true, "10", "0", "0", "33333.33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHooks hooks;
    hooks.tier = c.tier;
    hooks.percent = D(c.percent);
    Service svc(std::make_shared<Repository>(pool_));
    svc.WithMembershipLookup(hooks.Lookup());
    // Without a resolver the service falls back to TierDiscountPercent, and the row's percent
    // column goes unused.
    if (c.with_resolver) svc.WithTierBenefitResolver(hooks.Resolver());

    // The script creates no customer 42; the fake answers for whatever id it is given, so a
    // nonzero id is enough to reach it.
    Resolved r = svc.Resolve(nullptr, {c.product_id, std::nullopt, D(c.quantity), 42});
    EXPECT_EQ(r.membership_discount_percent, D(c.want_percent));
    EXPECT_EQ(r.membership_discount_amount, D(c.want_amount));
    EXPECT_EQ(r.final_subtotal, D(c.want_final));
    // The tier is reported just as the lookup gave it: "  Gold " keeps its spaces and capital,
    // although the built-in table trims and folds its own copy.
    EXPECT_EQ(r.membership_tier, c.tier ? *c.tier : "");
    ASSERT_EQ(hooks.lookups.size(), 1u);
    EXPECT_EQ(hooks.lookups[0].id, 42);
    // Without a tier, pricing returns before the resolver is asked, so no call is recorded.
    EXPECT_EQ(hooks.resolves.size(), c.with_resolver && c.tier ? 1u : 0u);
  }
}

// The recorder would answer gold with a percent if it were asked, so empty call lists show that
// pricing stopped before the lookup.
TEST_F(Pricing, MembershipHooksAreAskedOnlyForANamedCustomer) {
  RecordingHooks hooks;
  hooks.tier = "gold";
  Service svc(std::make_shared<Repository>(pool_));
  svc.WithMembershipLookup(hooks.Lookup()).WithTierBenefitResolver(hooks.Resolver());
  // An absent customer and customer 0 must behave alike.
  for (std::optional<int64_t> customer : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
    Resolved r = svc.Resolve(nullptr, {11, std::nullopt, D("1"), customer});
    EXPECT_EQ(r.membership_tier, "");
    EXPECT_EQ(r.final_subtotal, r.line_subtotal);
  }
  EXPECT_TRUE(hooks.lookups.empty());
  EXPECT_TRUE(hooks.resolves.empty());

  // Without hooks a named customer gets no discount either.
  Resolved plain = service_->Resolve(nullptr, {11, std::nullopt, D("1"), 42});
  // The price of P11 in full, as service_ has no lookup to ask.
  EXPECT_EQ(plain.final_subtotal, D("33333.33"));
}

// Covers three ways to fail: a tier the built-in table lacks, a resolver that throws and a lookup
// that throws. None of them may turn into a line priced without its discount.
TEST_F(Pricing, HookAndTierFailuresFailTheLineWithTheirIdentity) {
  RecordingHooks hooks;
  // "silver" is not in the built-in table, and this Service has no resolver that could supply a
  // percent.
  hooks.tier = "silver";
  Service builtin(std::make_shared<Repository>(pool_));
  builtin.WithMembershipLookup(hooks.Lookup());
  try {
    // Both lines would fail for the same reason; the first ends the loop and gives the message its
    // number.
    builtin.ResolveAll(nullptr, {{1, std::nullopt, D("1"), 7}, {1, std::nullopt, D("1"), 7}});
    ADD_FAILURE() << "priced";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "line 1: unknown membership tier");
    EXPECT_TRUE(errors::Is(e, ErrUnknownTier));
  }

  hooks.tier = "retired";
  Service resolved(std::make_shared<Repository>(pool_));
  resolved.WithMembershipLookup(hooks.Lookup()).WithTierBenefitResolver(hooks.Resolver());
  try {
    resolved.ResolveAll(nullptr, {{1, std::nullopt, D("1"), 0}, {1, std::nullopt, D("1"), 7}});
    ADD_FAILURE() << "priced";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "line 2: membership tier inactive");
  }

  // The lookup now throws before a tier is known. Resolve is called directly, so this error does
  // not get a "line N" prefix.
  hooks.fail_lookup = true;
  EXPECT_THROW(resolved.Resolve(nullptr, {1, std::nullopt, D("1"), 7}), errors::Error);
}

// The tier and percent are kept in the Lookup that ResolveAll creates, so three lines for customer
// 7 cost one call of each hook. A second ResolveAll would ask again.
TEST_F(Pricing, AnOrderAsksTheMembershipOncePerCustomer) {
  RecordingHooks hooks;
  hooks.tier = "gold";
  hooks.percent = D("5");
  Service svc(std::make_shared<Repository>(pool_));
  svc.WithMembershipLookup(hooks.Lookup()).WithTierBenefitResolver(hooks.Resolver());
  const auto lines = svc.ResolveAll(nullptr, {{1, std::nullopt, D("1"), 7},
                                              {12, std::nullopt, D("1"), 7},
                                              {13, std::nullopt, D("3"), 7}});
  ASSERT_EQ(lines.size(), 3u);
  // Each line is still discounted on its own subtotal: 5 percent of 1000 is 50, of 10.20 is 0.51,
  // and of 3 x 1 is 0.15.
  EXPECT_EQ(lines[0].membership_discount_amount, D("50"));
  EXPECT_EQ(lines[1].membership_discount_amount, D("0.51"));
  EXPECT_EQ(lines[2].membership_discount_amount, D("0.15"));
  EXPECT_EQ(hooks.lookups.size(), 1u);
  EXPECT_EQ(hooks.resolves.size(), 1u);
}

// A plain TEST without the fixture, so it runs even when no database is configured.
TEST(TierDiscountPercent, BuiltInTable) {
  EXPECT_EQ(TierDiscountPercent("bronze"), Decimal::FromInt(2));
  EXPECT_EQ(TierDiscountPercent(" Gold "), Decimal::FromInt(5));
  EXPECT_EQ(TierDiscountPercent("PLATINUM"), Decimal::FromInt(8));
  // "gold plus" shows that the whole trimmed code has to match, not just its beginning; the empty
  // code must fail too rather than count as no discount.
  for (const char* code : {"silver", "", "gold plus"}) {
    try {
      TierDiscountPercent(code);
      ADD_FAILURE() << code;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrUnknownTier));
    }
  }
}

// Uncommitted rows are visible to their own transaction alone, so pricing them proves that the
// reads went through the handle passed in. A read that slipped to the pool would report the
// product as not found.
TEST_F(Pricing, ReadsInsideTheCallersTransaction) {
  auto tx = pool_->Begin();
  // A product and a box written by the caller and not yet committed.
  int64_t id = tx->QueryRow(
                     "INSERT INTO products (code, name, unit_id, selling_price, is_active) "
                     "VALUES ('TX1', 'Uncommitted', 1, 20, true) RETURNING id")
                   .Int64(0);
  // The insert names no selling_price, so the box is priced from the product and its factor of 10.
  int64_t box = tx->QueryRow(
                      "INSERT INTO product_units (product_id, unit_id, conversion_factor, "
                      "min_purchase, is_base, is_active) VALUES ($1, 2, 10, 1, false, true) "
                      "RETURNING id",
                      id)
                    .Int64(0);

  RecordingHooks hooks;
  hooks.tier = "bronze";
  hooks.percent = D("2");
  Service svc(std::make_shared<Repository>(pool_));
  svc.WithMembershipLookup(hooks.Lookup()).WithTierBenefitResolver(hooks.Resolver());

  auto lines = svc.ResolveAll(tx.get(), {{id, box, D("3"), 9}});
  ASSERT_EQ(lines.size(), 1u);
  // 20 x 10 = 200 for a box, 600 for three, and 2 percent of that is 12.
  EXPECT_EQ(lines[0].unit_price, D("200"));
  EXPECT_EQ(lines[0].line_subtotal, D("600"));
  EXPECT_EQ(lines[0].membership_discount_amount, D("12"));
  // Both hooks got the caller's transaction.
  ASSERT_EQ(hooks.lookups.size(), 1u);
  EXPECT_EQ(hooks.lookups[0].db, tx.get());
  ASSERT_EQ(hooks.resolves.size(), 1u);
  EXPECT_EQ(hooks.resolves[0].db, tx.get());

  // The pool, as another request, does not see the uncommitted product.
  try {
    // The same request without the handle. The surrounding catch relies on the exception coming
    // back out of this helper.
    testdb::OnItsOwnThread([&] { svc.ResolveAll(nullptr, {{id, box, D("3"), 9}}); });
    ADD_FAILURE() << "priced outside the transaction";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "line 1: product not found");
  }
  // The product check fails before the membership step, so the last recorded lookup is still the
  // one made with the transaction.
  EXPECT_EQ(hooks.lookups.back().db, tx.get());  // no lookup for the failed line
  // Comes after the read on the pool, so that the product was still uncommitted, not gone, when
  // that read missed it.
  tx->Rollback();
}

}  // namespace
}  // namespace pricing

/*
 * Prices order lines by reading products and unit configurations from PostgreSQL, working out
 * unit, price and quantities in decimals, and taking off a membership discount. Resolve and
 * ResolveAll both end in ResolveOne, which holds the checks and the arithmetic; they differ in the
 * Lookup they pass. ResolveAll first loads a Catalogue for its lines and points the Lookup at it,
 * while Resolve leaves that pointer null, so ResolveOne asks the store id by id. Both routes
 * report a missing row with the same error kind. The Lookup also carries tiers and percents from
 * line to line within one call.
 */
#include "internal/pricing/pricing.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace pricing {
namespace {

// None of these lock rows: a catalogue change committed meanwhile is not held off.
// The single reads and the reads for every line of an order share their rows.
#define PRICING_PRODUCTS                                                             \
  "SELECT p.id, p.code, p.name, p.selling_price::text, p.unit_id, p.is_active, "    \
  "COALESCE(u.name, '') AS unit_name, COALESCE(u.symbol, '') AS unit_symbol "      \
  "FROM products p LEFT JOIN units u ON u.id = p.unit_id "
// The inner join drops a configuration that has no unit row, whereas a product without a unit is
// still returned. selling_price stays NULL when unset, which ResolveOne takes as the sign to scale
// the product's price.
#define PRICING_UNITS                                                                \
  "SELECT pu.id, pu.product_id, pu.unit_id, pu.conversion_factor::text, "           \
  "pu.selling_price::text, pu.min_purchase::text, pu.is_base, pu.is_active, "       \
  "u.name AS unit_name, COALESCE(u.symbol, '') AS unit_symbol "                     \
  "FROM product_units pu JOIN units u ON u.id = pu.unit_id "

// is_active is selected rather than filtered on, so ResolveOne can tell an inactive product from a
// missing one; a deleted product counts as missing.
constexpr std::string_view kGetPricingProduct =
    PRICING_PRODUCTS "WHERE p.id = $1 AND p.deleted_at IS NULL";

constexpr std::string_view kGetPricingProductUnit = PRICING_UNITS "WHERE pu.id = $1";

// Ordering by id before LIMIT 1 makes the lowest id win when a product has several active bases,
// the same choice the try_emplace in Repository::PricingCatalogue makes.
constexpr std::string_view kGetPricingBaseUnit =
    PRICING_UNITS "WHERE pu.product_id = $1 AND pu.is_base AND pu.is_active ORDER BY pu.id LIMIT 1";

// For every line of an order at once. The units come in id order, so the
// first active base configuration of a product is its base.
constexpr std::string_view kPricingProducts =
    PRICING_PRODUCTS "WHERE p.id = ANY($1::bigint[]) AND p.deleted_at IS NULL";

// A row that meets both conditions comes back once, so the reader has to test it for both roles.
// Inactive configurations and those of other products come back too when named in $1; ResolveOne
// refuses them with their own errors.
constexpr std::string_view kPricingUnits =
    PRICING_UNITS "WHERE pu.id = ANY($1::bigint[]) "
    "OR (pu.product_id = ANY($2::bigint[]) AND pu.is_base AND pu.is_active) ORDER BY pu.id";

#undef PRICING_PRODUCTS
#undef PRICING_UNITS

// Names must be lower case, since TierDiscountPercent folds the code before it compares.
constexpr std::array<std::pair<std::string_view, int>, 3> kBuiltInTiers = {{
    {"bronze", 2},
    {"gold", 5},
    {"platinum", 8},
}};

const decimal::Decimal kHundred = decimal::Decimal::FromInt(100);
const decimal::Decimal kOne = decimal::Decimal::FromInt(1);

bool Contains(std::span<const int64_t> ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Returns a reference into the map, valid as long as the catalogue lives; ResolveOne copies the
// row out of it.
template <class Row>
const Row& Found(const std::unordered_map<int64_t, Row>& rows, int64_t id,
                 const errors::Kind& missing) {
  auto it = rows.find(id);
  if (it == rows.end()) throw errors::Error(missing);
  return it->second;
}

}  // namespace

// ---- store ----

Catalogue Store::PricingCatalogue(database::DBTX* db, std::span<const int64_t> product_ids,
                                  std::span<const int64_t> unit_ids) {
  Catalogue c;
  // The bare throw rethrows the exception being handled, so this must be called from inside a
  // catch block; outside one it would end in std::terminate. Kinds are compared by address, so
  // another Kind with the same text does not match.
  const auto absent = [](const errors::Error& e, const errors::Kind& kind) {
    if (e.KindOf() != &kind) throw;
  };
  // A repeated id is read again, but emplace keeps the row already stored. A missing product is
  // left out rather than thrown, so the failure surfaces at its own line in ResolveOne.
  for (int64_t id : product_ids) {
    try {
      c.products.emplace(id, PricingProduct(db, id));
    } catch (const errors::Error& e) {
      absent(e, ErrProductNotFound);
    }
    // Tried apart from the product read, so that one missing row does not skip the other.
    try {
      c.base_units.emplace(id, PricingBaseUnit(db, id));
    } catch (const errors::Error& e) {
      absent(e, ErrProductUnitNotFound);
    }
  }
  for (int64_t id : unit_ids) {
    try {
      c.units.emplace(id, PricingProductUnit(db, id));
    } catch (const errors::Error& e) {
      absent(e, ErrProductUnitNotFound);
    }
  }
  return c;
}

// ---- repository ----

Repository::Repository(std::shared_ptr<database::DBTX> pool) : pool_(std::move(pool)) {}

ProductRow Repository::PricingProduct(database::DBTX* db, int64_t product_id) {
  auto p = database::ScanFirst<ProductRow>(On(db).Query(kGetPricingProduct, product_id));
  if (!p) throw errors::Error(ErrProductNotFound);
  return *p;
}

ProductUnitRow Repository::PricingProductUnit(database::DBTX* db, int64_t product_unit_id) {
  auto u =
      database::ScanFirst<ProductUnitRow>(On(db).Query(kGetPricingProductUnit, product_unit_id));
  if (!u) throw errors::Error(ErrProductUnitNotFound);
  return *u;
}

ProductUnitRow Repository::PricingBaseUnit(database::DBTX* db, int64_t product_id) {
  auto u = database::ScanFirst<ProductUnitRow>(On(db).Query(kGetPricingBaseUnit, product_id));
  if (!u) throw errors::Error(ErrProductUnitNotFound);
  return *u;
}

Catalogue Repository::PricingCatalogue(database::DBTX* db, std::span<const int64_t> product_ids,
                                       std::span<const int64_t> unit_ids) {
  Catalogue c;
  const std::string products = pgarray::Bigints(product_ids);
  for (ProductRow& p :
       database::ScanAll<ProductRow>(On(db).Query(kPricingProducts, products))) {
    const int64_t id = p.id;
    c.products.emplace(id, std::move(p));
  }
  for (ProductUnitRow& u : database::ScanAll<ProductUnitRow>(
           On(db).Query(kPricingUnits, pgarray::Bigints(unit_ids), products))) {
    // A configuration named in the request may be the active base of a product that was not asked
    // for, so the product id is checked as well. try_emplace keeps the first row, the lowest id
    // given the query's order. The row is copied because the next step may still need it.
    if (u.is_base && u.is_active && Contains(product_ids, u.product_id)) {
      c.base_units.try_emplace(u.product_id, u);
    }
    // The move comes last, after the base check has read the row; a base that is also named ends
    // up in both maps.
    if (Contains(unit_ids, u.id)) c.units.emplace(u.id, std::move(u));
  }
  return c;
}

// ---- tiers ----

decimal::Decimal TierDiscountPercent(std::string_view tier_code) {
  const char* ws = " \t\n\r\f\v";
  size_t b = tier_code.find_first_not_of(ws);
  size_t e = tier_code.find_last_not_of(ws);
  std::string code;
  // For " Gold ", b is 1 and e is 4, so four characters are kept. An empty or blank code has no
  // such position, stays empty and ends in ErrUnknownTier.
  if (b != std::string_view::npos) code = std::string(tier_code.substr(b, e - b + 1));
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [name, percent] : kBuiltInTiers) {
    if (name == code) return decimal::Decimal::FromInt(percent);
  }
  throw errors::Error(ErrUnknownTier);
}

// ---- service ----

Service::Service(std::shared_ptr<Store> store) : store_(std::move(store)) {}

// Pricing reads the hook without a lock, so set it before the service is shared between threads.
Service& Service::WithMembershipLookup(MembershipLookup lookup) {
  membership_lookup_ = std::move(lookup);
  return *this;
}

Service& Service::WithTierBenefitResolver(TierBenefitResolver resolver) {
  tier_resolver_ = std::move(resolver);
  return *this;
}

// Where one call reads the catalogue and the membership: the catalogue read
// for all lines at once, or id by id; a customer's tier and its percent are
// read once per call.
struct Service::Lookup {
  const Catalogue* catalogue = nullptr;
  std::unordered_map<int64_t, std::optional<std::string>> tiers;
  std::unordered_map<std::string, decimal::Decimal> percents;
};

Resolved Service::Resolve(database::DBTX* db, const Request& line) const {
  Lookup lookup;
  return ResolveOne(db, line, lookup);
}

Resolved Service::ResolveOne(database::DBTX* db, const Request& line, Lookup& lookup) const {
  const Catalogue* cat = lookup.catalogue;
  // Tested before the product, so a bad quantity wins over an unknown product id.
  if (!line.quantity.IsPositive()) throw errors::Error(ErrInvalidQuantity);

  ProductRow product = cat ? Found(cat->products, line.product_id, ErrProductNotFound)
                          : store_->PricingProduct(db, line.product_id);
  if (!product.is_active) throw errors::Error(ErrProductInactive);

  std::optional<ProductUnitRow> unit;
  if (line.product_unit_id && *line.product_unit_id != 0) {
    ProductUnitRow named =
        cat ? Found(cat->units, *line.product_unit_id, ErrProductUnitNotFound)
            : store_->PricingProductUnit(db, *line.product_unit_id);
    // Ownership comes before activity: an inactive configuration of another product is reported as
    // a mismatch.
    if (named.product_id != product.id) throw errors::Error(ErrProductUnitMismatch);
    if (!named.is_active) throw errors::Error(ErrProductUnitInactive);
    unit = std::move(named);
  } else {
    try {
      unit = cat ? Found(cat->base_units, product.id, ErrProductUnitNotFound)
                 : store_->PricingBaseUnit(db, product.id);
    } catch (const errors::Error& e) {
      // No active base configuration: the product itself is the unit.
      if (e.KindOf() != &ErrProductUnitNotFound) throw;
    }
  }

  Resolved out;
  out.product_id = product.id;
  out.product_code = product.code;
  out.product_name = product.name;
  out.quantity = line.quantity;
  if (unit) {
    out.product_unit_id = unit->id;
    out.unit_id = unit->unit_id;
    out.unit_name = unit->unit_name;
    out.unit_symbol = unit->unit_symbol;
    out.conversion_factor = unit->conversion_factor;
    out.min_purchase = unit->min_purchase;
    // The configuration's own price wins over the scaled one. Without it, 999.99 x 12.5 =
    // 12499.875 becomes 12499.88.
    out.unit_price = unit->selling_price
                         ? unit->selling_price->Round(2)
                         : (product.selling_price * unit->conversion_factor).Round(2);
  } else {
    out.unit_id = product.unit_id;
    out.unit_name = product.unit_name;
    out.unit_symbol = product.unit_symbol;
    out.conversion_factor = kOne;
    out.min_purchase = kOne;
    out.unit_price = product.selling_price.Round(2);
  }

  // The minimum is in the sold unit, not in base units, and an equal quantity passes.
  if (out.quantity < out.min_purchase) {
    throw errors::WithText(ErrBelowMinPurchase, std::string(ErrBelowMinPurchase.text) + ": " +
                                                    out.min_purchase.String() + " required, " +
                                                    out.quantity.String() + " requested");
  }

  out.base_quantity = (out.quantity * out.conversion_factor).Round(4);
  // Multiplies the unit price already rounded to cents, so the subtotal agrees with the price
  // reported on the line: 3333.33 x 2.5 = 8333.325 gives 8333.33.
  out.line_subtotal = (out.unit_price * out.quantity).Round(2);
  out.final_subtotal = out.line_subtotal;

  if (line.customer_id && *line.customer_id != 0 && membership_lookup_) {
    auto known = lookup.tiers.find(*line.customer_id);
    // An empty answer is cached too, so a customer without a tier is looked up once per call. If
    // the hook throws, nothing is stored and the line fails.
    if (known == lookup.tiers.end()) {
      known = lookup.tiers.emplace(*line.customer_id, membership_lookup_(db, *line.customer_id))
                  .first;
    }
    const std::optional<std::string>& tier = known->second;
    if (!tier) return out;
    // Keyed by the tier code exactly as looked up, so customers who share a tier share one
    // percent.
    auto rate = lookup.percents.find(*tier);
    if (rate == lookup.percents.end()) {
      rate = lookup.percents
                 .emplace(*tier, tier_resolver_ ? tier_resolver_(db, *tier)
                                                : TierDiscountPercent(*tier))
                 .first;
    }
    const decimal::Decimal& percent = rate->second;
    // The discount comes from the rounded subtotal; the quotient is taken to
    // 16 places before the final rounding to cents.
    decimal::Decimal amount = (out.line_subtotal * percent).Div(kHundred, 16).Round(2);
    out.membership_tier = *tier;
    out.membership_discount_percent = percent;
    out.membership_discount_amount = amount;
    // Both amounts have at most 2 places, so no further rounding is needed: 33333.33 - 1666.67 =
    // 31666.66.
    out.final_subtotal = out.line_subtotal - amount;
  }
  return out;
}

std::vector<Resolved> Service::ResolveAll(database::DBTX* db,
                                          const std::vector<Request>& lines) const {
  std::vector<int64_t> products;
  std::vector<int64_t> units;
  for (const Request& r : lines) {
    products.push_back(r.product_id);
    if (r.product_unit_id && *r.product_unit_id != 0) units.push_back(*r.product_unit_id);
  }
  // Returns before the catalogue read, so an empty order does not reach the store.
  if (lines.empty()) return {};
  const Catalogue catalogue = store_->PricingCatalogue(db, products, units);
  Lookup lookup;
  // The Lookup holds a bare pointer, so the catalogue has to outlive the loop below.
  lookup.catalogue = &catalogue;
  std::vector<Resolved> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    try {
      out.push_back(ResolveOne(db, lines[i], lookup));
    } catch (const std::exception& e) {
      throw errors::Wrap("line " + std::to_string(i + 1), e);
    }
  }
  return out;
}

}  // namespace pricing

#include "internal/pricing/pricing.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace pricing {
namespace {

// None of these lock rows: a catalogue change committed meanwhile is not held off.
constexpr std::string_view kGetPricingProduct =
    "SELECT p.id, p.code, p.name, p.selling_price::text, p.unit_id, p.is_active, "
    "COALESCE(u.name, '') AS unit_name, COALESCE(u.symbol, '') AS unit_symbol "
    "FROM products p LEFT JOIN units u ON u.id = p.unit_id "
    "WHERE p.id = $1 AND p.deleted_at IS NULL";

constexpr std::string_view kGetPricingProductUnit =
    "SELECT pu.id, pu.product_id, pu.unit_id, pu.conversion_factor::text, "
    "pu.selling_price::text, pu.min_purchase::text, pu.is_base, pu.is_active, u.name AS unit_name, "
    "COALESCE(u.symbol, '') AS unit_symbol "
    "FROM product_units pu JOIN units u ON u.id = pu.unit_id WHERE pu.id = $1";

constexpr std::string_view kGetPricingBaseUnit =
    "SELECT pu.id, pu.product_id, pu.unit_id, pu.conversion_factor::text, "
    "pu.selling_price::text, pu.min_purchase::text, pu.is_base, pu.is_active, u.name AS unit_name, "
    "COALESCE(u.symbol, '') AS unit_symbol "
    "FROM product_units pu JOIN units u ON u.id = pu.unit_id "
    "WHERE pu.product_id = $1 AND pu.is_base AND pu.is_active "
    "ORDER BY pu.id LIMIT 1";

constexpr std::array<std::pair<std::string_view, int>, 3> kBuiltInTiers = {{
    {"bronze", 2},
    {"gold", 5},
    {"platinum", 8},
}};

const decimal::Decimal kHundred = decimal::Decimal::FromInt(100);
const decimal::Decimal kOne = decimal::Decimal::FromInt(1);

}  // namespace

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

// ---- tiers ----

decimal::Decimal TierDiscountPercent(std::string_view tier_code) {
  const char* ws = " \t\n\r\f\v";
  size_t b = tier_code.find_first_not_of(ws);
  size_t e = tier_code.find_last_not_of(ws);
  std::string code;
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

Service& Service::WithMembershipLookup(MembershipLookup lookup) {
  membership_lookup_ = std::move(lookup);
  return *this;
}

Service& Service::WithTierBenefitResolver(TierBenefitResolver resolver) {
  tier_resolver_ = std::move(resolver);
  return *this;
}

Resolved Service::Resolve(database::DBTX* db, const Request& line) const {
  if (!line.quantity.IsPositive()) throw errors::Error(ErrInvalidQuantity);

  ProductRow product = store_->PricingProduct(db, line.product_id);
  if (!product.is_active) throw errors::Error(ErrProductInactive);

  std::optional<ProductUnitRow> unit;
  if (line.product_unit_id && *line.product_unit_id != 0) {
    ProductUnitRow named = store_->PricingProductUnit(db, *line.product_unit_id);
    if (named.product_id != product.id) throw errors::Error(ErrProductUnitMismatch);
    if (!named.is_active) throw errors::Error(ErrProductUnitInactive);
    unit = std::move(named);
  } else {
    try {
      unit = store_->PricingBaseUnit(db, product.id);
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

  if (out.quantity < out.min_purchase) {
    throw errors::WithText(ErrBelowMinPurchase, std::string(ErrBelowMinPurchase.text) + ": " +
                                                    out.min_purchase.String() + " required, " +
                                                    out.quantity.String() + " requested");
  }

  out.base_quantity = (out.quantity * out.conversion_factor).Round(4);
  out.line_subtotal = (out.unit_price * out.quantity).Round(2);
  out.final_subtotal = out.line_subtotal;

  if (line.customer_id && *line.customer_id != 0 && membership_lookup_) {
    std::optional<std::string> tier = membership_lookup_(db, *line.customer_id);
    if (!tier) return out;
    decimal::Decimal percent =
        tier_resolver_ ? tier_resolver_(db, *tier) : TierDiscountPercent(*tier);
    // The discount comes from the rounded subtotal; the quotient is taken to
    // 16 places before the final rounding to cents.
    decimal::Decimal amount = (out.line_subtotal * percent).Div(kHundred, 16).Round(2);
    out.membership_tier = *tier;
    out.membership_discount_percent = percent;
    out.membership_discount_amount = amount;
    out.final_subtotal = out.line_subtotal - amount;
  }
  return out;
}

std::vector<Resolved> Service::ResolveAll(database::DBTX* db,
                                          const std::vector<Request>& lines) const {
  std::vector<Resolved> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    try {
      out.push_back(Resolve(db, lines[i]));
    } catch (const std::exception& e) {
      throw errors::Wrap("line " + std::to_string(i + 1), e);
    }
  }
  return out;
}

}  // namespace pricing

#pragma once
// Line pricing: the one place that decides an order line's unit, unit price,
// minimum purchase, base quantity, subtotal and membership discount. It reads
// the catalogue (on the caller's transaction when given one) and writes nothing.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace pricing {

inline const errors::Kind ErrInvalidQuantity{"quantity must be greater than 0"};
inline const errors::Kind ErrProductNotFound{"product not found",
                                             {400, httpresponse::kValidationError}};
inline const errors::Kind ErrProductInactive{"product is not active",
                                             {400, httpresponse::kValidationError}};
inline const errors::Kind ErrProductUnitNotFound{"product unit not found"};
inline const errors::Kind ErrProductUnitMismatch{"product_unit does not belong to this product"};
inline const errors::Kind ErrProductUnitInactive{"product unit is not active"};
inline const errors::Kind ErrBelowMinPurchase{"quantity is below the configured minimum purchase",
                                              {400, httpresponse::kValidationError}};
inline const errors::Kind ErrUnknownTier{"unknown membership tier"};
// Not raised here; declared for the callers' error mappers.
inline const errors::Kind ErrNoAuthoritativePrice{
    "no authoritative price is configured for this product unit"};

// One line to price.
struct Request {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;  // absent or 0: the default unit
  decimal::Decimal quantity;               // in the chosen unit
  std::optional<int64_t> customer_id;      // absent or 0: no membership discount
};

// One priced line.
struct Resolved {
  int64_t product_id = 0;
  std::string product_code;
  std::string product_name;
  std::optional<int64_t> product_unit_id;  // absent when the product itself is the unit
  std::optional<int64_t> unit_id;          // absent when the product has no unit
  std::string unit_name;
  std::string unit_symbol;
  decimal::Decimal conversion_factor;  // base units per sold unit
  decimal::Decimal unit_price;         // 2 places
  decimal::Decimal min_purchase;
  decimal::Decimal quantity;       // as requested
  decimal::Decimal base_quantity;  // 4 places
  decimal::Decimal line_subtotal;  // 2 places
  std::string membership_tier;     // empty without discount
  decimal::Decimal membership_discount_percent;
  decimal::Decimal membership_discount_amount;  // 2 places
  decimal::Decimal final_subtotal;
};

// ---- store ----

struct ProductRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  decimal::Decimal selling_price;
  std::optional<int64_t> unit_id;
  bool is_active = false;
  std::string unit_name;    // empty without unit
  std::string unit_symbol;  // empty without unit or symbol
};
BOOST_DESCRIBE_STRUCT(ProductRow, (),
                      (id, code, name, selling_price, unit_id, is_active, unit_name, unit_symbol))

struct ProductUnitRow {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t unit_id = 0;
  decimal::Decimal conversion_factor;
  std::optional<decimal::Decimal> selling_price;  // none: the product's price × factor
  decimal::Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
  std::string unit_name;
  std::string unit_symbol;
};
BOOST_DESCRIBE_STRUCT(ProductUnitRow, (),
                      (id, product_id, unit_id, conversion_factor, selling_price, min_purchase,
                       is_base, is_active, unit_name, unit_symbol))

// What the lines of one order read from the catalogue, keyed by id: the live
// products, the named units and each product's active base configuration.
// An id that is absent was not found.
struct Catalogue {
  std::unordered_map<int64_t, ProductRow> products;
  std::unordered_map<int64_t, ProductUnitRow> units;
  std::unordered_map<int64_t, ProductUnitRow> base_units;  // by product id
};

// Reads on the given handle (the caller's transaction), else on the pool.
class Store {
 public:
  virtual ~Store() = default;
  // A live product; ErrProductNotFound when none.
  virtual ProductRow PricingProduct(database::DBTX* db, int64_t product_id) = 0;
  // ErrProductUnitNotFound when none.
  virtual ProductUnitRow PricingProductUnit(database::DBTX* db, int64_t product_unit_id) = 0;
  // The product's active base configuration; ErrProductUnitNotFound when none.
  virtual ProductUnitRow PricingBaseUnit(database::DBTX* db, int64_t product_id) = 0;
  // The three reads above for many lines at once: the named units, and the
  // base configuration of every product; the answers are the same as theirs.
  // This one reads id by id; a repository does better.
  virtual Catalogue PricingCatalogue(database::DBTX* db, std::span<const int64_t> product_ids,
                                     std::span<const int64_t> unit_ids);
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::DBTX> pool);
  ProductRow PricingProduct(database::DBTX* db, int64_t product_id) override;
  ProductUnitRow PricingProductUnit(database::DBTX* db, int64_t product_unit_id) override;
  ProductUnitRow PricingBaseUnit(database::DBTX* db, int64_t product_id) override;
  // Two statements whatever the number of lines.
  Catalogue PricingCatalogue(database::DBTX* db, std::span<const int64_t> product_ids,
                             std::span<const int64_t> unit_ids) override;

 private:
  database::DBTX& On(database::DBTX* db) const { return db ? *db : *pool_; }
  std::shared_ptr<database::DBTX> pool_;
};

// ---- membership hooks ----

// The customer's tier code; nullopt when the customer has none. Throws on a
// failed read. Given the caller's handle (nullptr: the pool).
using MembershipLookup =
    std::function<std::optional<std::string>(database::DBTX* db, int64_t customer_id)>;
// The discount percent of a tier. Throws when the tier cannot give one.
using TierBenefitResolver =
    std::function<decimal::Decimal(database::DBTX* db, const std::string& tier_code)>;

// The built-in percent of a tier code (trimmed, case-insensitive): bronze 2,
// gold 5, platinum 8; anything else throws ErrUnknownTier. Used only when no
// TierBenefitResolver is set.
decimal::Decimal TierDiscountPercent(std::string_view tier_code);

class Service {
 public:
  explicit Service(std::shared_ptr<Store> store);

  Service& WithMembershipLookup(MembershipLookup lookup);
  Service& WithTierBenefitResolver(TierBenefitResolver resolver);

  // Prices every line in order; the first failure throws it wrapped as
  // "line N: <error>" (1-based, identity kept) and nothing is returned.
  std::vector<Resolved> ResolveAll(database::DBTX* db, const std::vector<Request>& lines) const;
  Resolved Resolve(database::DBTX* db, const Request& line) const;

 private:
  struct Lookup;
  Resolved ResolveOne(database::DBTX* db, const Request& line, Lookup& lookup) const;

  std::shared_ptr<Store> store_;
  MembershipLookup membership_lookup_;
  TierBenefitResolver tier_resolver_;
};

}  // namespace pricing

/*
 * Holds plain structs whose JSON shape is declared beside them: BOOST_DESCRIBE_STRUCT lists the
 * members that reflection can see, and a JSONRules overload, where there is one, adds rules for
 * single members. The overloads are told apart by pointer type alone and never read the pointer.
 * Inputs carry what a request may set; views add ids and joined names and are filled from rows by
 * ViewOf. A new field must also enter its describe list, or reflection passes over it without a
 * compile error.
 */
#pragma once
// What the catalogue's routes read and answer: the request inputs and the
// views built from the rows of model.hpp.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/catalog/model.hpp"
#include "pkg/jsonx/rules.hpp"

namespace catalog {

// ---- request inputs (absent members read as zero, empty or false) ----

struct ProductInput {
  std::string name;
  std::optional<std::string> description;
  int64_t category_id = 0;
  int64_t unit_id = 0;
  std::optional<int64_t> brand_id;
  Decimal purchase_price;
  Decimal selling_price;
  Decimal min_stock;
  bool is_active = false;
  // Optional, unlike is_active, so an absent flag can be told from an explicit false.
  std::optional<bool> is_featured;
  std::optional<std::string> image;
};
BOOST_DESCRIBE_STRUCT(ProductInput, (),
                      (name, description, category_id, unit_id, brand_id, purchase_price,
                       selling_price, min_stock, is_active, is_featured, image))
constexpr auto JSONRules(const ProductInput *) {
  // Rules name their member by string, which the compiler does not check against the struct: a
  // renamed field must be renamed here too.
  return std::array{jsonx::FreeText("description")};
}

struct ProductUnitInput {
  int64_t unit_id = 0;
  Decimal conversion_factor;
  // Empty means that no price was given for this unit, which differs from a price of zero.
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(ProductUnitInput, (),
                      (unit_id, conversion_factor, selling_price, min_purchase, is_base, is_active))

struct CategoryInput {
  std::string name;
  std::optional<std::string> description;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(CategoryInput, (), (name, description, is_active))
constexpr auto JSONRules(const CategoryInput *) {
  return std::array{jsonx::FreeText("description")};
}

struct UnitInput {
  std::string name;
  std::string symbol;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(UnitInput, (), (name, symbol, description))
constexpr auto JSONRules(const UnitInput *) { return std::array{jsonx::FreeText("description")}; }

struct BrandInput {
  std::string name;
  std::string description;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(BrandInput, (), (name, description, is_active))
constexpr auto JSONRules(const BrandInput *) {
  // The name is listed here as well as the description, unlike in the category and unit rules.
  return std::array{jsonx::FreeText("name"), jsonx::FreeText("description")};
}

struct BarcodeInput {
  // May be empty, as config_id may in Service::CreateProductBarcode: a barcode can belong to a
  // product without naming one of its unit configurations.
  std::optional<int64_t> product_unit_id;
  std::string barcode;
  bool is_primary = false;
};
BOOST_DESCRIBE_STRUCT(BarcodeInput, (), (product_unit_id, barcode, is_primary))
constexpr auto JSONRules(const BarcodeInput *) { return std::array{jsonx::FreeText("barcode")}; }

// ---- views ----

struct CategoryView {
  int64_t id = 0;
  std::string name;
  // Plain text here but optional in CategoryInput, so an answer cannot tell a missing description
  // from an empty one.
  std::string description;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(CategoryView, (), (id, name, description, is_active))
struct UnitView {
  int64_t id = 0;
  std::string name;
  std::string symbol;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(UnitView, (), (id, name, symbol, description))
struct BrandView {
  int64_t id = 0;
  std::string name;
  std::string description;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(BrandView, (), (id, name, description, is_active))

struct ProductView {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> description;
  int64_t category_id = 0;
  int64_t unit_id = 0;
  std::optional<int64_t> brand_id;
  std::optional<std::string> brand_name;
  // Category and unit are embedded whole beside their ids, while the brand brings only its id and
  // name, both empty-able because a product may have no brand.
  CategoryView category;
  UnitView unit;
  // Present only for a caller who may see cost figures.
  std::optional<Decimal> purchase_price;
  Decimal selling_price;
  Decimal min_stock;
  Decimal total_stock;
  bool is_active = false;
  bool is_featured = false;
  std::optional<std::string> image;
  std::optional<std::string> image_url;  // only with an image
  jsonx::Null deleted_at;                // reads never carry a deleted product
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(ProductView, (),
                      (id, code, name, description, category_id, unit_id, brand_id, brand_name,
                       category, unit, purchase_price, selling_price, min_stock, total_stock,
                       is_active, is_featured, image, image_url, deleted_at, created_at,
                       updated_at))
constexpr auto JSONRules(const ProductView *) {
  // Only these two optionals have the rule. Description, brand_id, brand_name and image can be
  // empty too but are not listed, so a change here alters which members a client may find absent.
  return std::array{jsonx::OmitEmpty("purchase_price"), jsonx::OmitEmpty("image_url")};
}

struct ProductUnitView {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t unit_id = 0;
  // The unit's name and symbol lie flat in this view, not in a nested UnitView as in ProductView.
  std::string unit_name;
  std::string unit_symbol;
  Decimal conversion_factor;
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(ProductUnitView, (),
                      (id, product_id, unit_id, unit_name, unit_symbol, conversion_factor,
                       selling_price, min_purchase, is_base, is_active))

struct ProductBarcodeView {
  int64_t id = 0;
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  std::string barcode;
  bool is_primary = false;
};
BOOST_DESCRIBE_STRUCT(ProductBarcodeView, (),
                      (id, product_id, product_unit_id, barcode, is_primary))

struct BarcodeLookupView {
  std::string barcode;
  int64_t product_id = 0;
  std::string product_code;
  std::string product_name;
  // The nested product_unit has an is_active and an optional selling_price of its own, so a reader
  // must not mix them up with these two.
  bool is_active = false;
  Decimal selling_price;
  // Optional like product_unit_id above, since a barcode need not name a unit configuration.
  std::optional<ProductUnitView> product_unit;
};
BOOST_DESCRIBE_STRUCT(BarcodeLookupView, (),
                      (barcode, product_id, product_code, product_name, is_active, selling_price,
                       product_unit))

// Row to view conversions shared by the service operations.
CategoryView ViewOf(const CategoryRow &r);
// The row type picks the overload. ProductRow has none, because its view depends on who asks:
// Service::View builds it with the caller at hand.
UnitView ViewOf(const UnitRow &r);
BrandView ViewOf(const Brand &r);
ProductUnitView ViewOf(const ProductUnitRow &r);
ProductBarcodeView ViewOf(const ProductBarcode &r);

}  // namespace catalog

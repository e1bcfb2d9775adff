#pragma once
// Records of the catalogue: database rows and write parameters (what the store
// reads and writes) and list filters; the request inputs and the JSON views are
// in views.hpp.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace catalog {

using Decimal = decimal::Decimal;
using TimePoint = timeutil::TimePoint;

// ---- rows and parameters ----

struct CategoryRow {
  int64_t id = 0;
  std::string name;
  std::string description;  // null read as empty
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(CategoryRow, (), (id, name, description, is_active))

struct UnitRow {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> symbol;
  std::string description;  // null read as empty
};
BOOST_DESCRIBE_STRUCT(UnitRow, (), (id, name, symbol, description))

struct Brand {
  int64_t id = 0;
  std::string name;
  std::string description;
  bool is_active = false;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Brand, (), (id, name, description, is_active, created_at, updated_at))

struct CreateCategoryParams {
  std::string name;
  std::optional<std::string> description;
  bool is_active = false;
};
struct UpdateCategoryParams {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  bool is_active = false;
};
struct CreateUnitParams {
  std::string name;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
};
struct UpdateUnitParams {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
};
struct CreateBrandParams {
  std::string name;
  std::string description;
  bool is_active = false;
};
struct UpdateBrandParams {
  int64_t id = 0;
  std::string name;
  std::string description;
  bool is_active = false;
};

// Filter of the two paged master lists (categories, units).
struct CatalogFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;
  bool only_active = false;
};

template <class T>
struct PageOf {
  std::vector<T> rows;
  int64_t total = 0;
};

// A live product with its category, base unit, brand name and available stock
// (the list and the single read give the same columns).
struct ProductRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> description;
  std::optional<int64_t> category_id;
  std::optional<int64_t> unit_id;
  Decimal purchase_price;
  Decimal selling_price;
  Decimal min_stock;
  bool is_active = false;
  std::optional<std::string> image;
  std::optional<TimePoint> deleted_at;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::optional<int64_t> brand_id;
  bool is_featured = false;
  // The category's and the unit's own columns.
  int64_t category_row_id = 0;
  std::string category_name;
  std::string category_description;  // null read as empty
  bool category_is_active = false;
  int64_t unit_row_id = 0;
  std::string unit_name;
  std::optional<std::string> unit_symbol;
  std::string unit_description;  // null read as empty
  std::optional<std::string> brand_name;
  Decimal total_stock;
};
BOOST_DESCRIBE_STRUCT(ProductRow, (),
                      (id, code, name, description, category_id, unit_id, purchase_price,
                       selling_price, min_stock, is_active, image, deleted_at, created_at,
                       updated_at, brand_id, is_featured, category_row_id, category_name,
                       category_description, category_is_active, unit_row_id, unit_name,
                       unit_symbol, unit_description, brand_name, total_stock))
// Filled after the read from the other members (a product read is inner-joined
// to its category and unit, and never carries a deleted product).
constexpr auto ComputedMembers(const ProductRow*) {
  return std::array<std::string_view, 3>{"deleted_at", "category_row_id", "unit_row_id"};
}
// The read of one product by its id, which it does not read back.
struct ProductByIDRow : ProductRow {};
BOOST_DESCRIBE_STRUCT(ProductByIDRow, (ProductRow), ())
constexpr auto ComputedMembers(const ProductByIDRow*) {
  return std::array<std::string_view, 4>{"id", "deleted_at", "category_row_id", "unit_row_id"};
}

struct CreateProductParams {
  std::string code;
  std::string name;
  std::optional<std::string> description;
  std::optional<int64_t> category_id;
  std::optional<int64_t> unit_id;
  Decimal purchase_price;
  Decimal selling_price;
  Decimal min_stock;
  bool is_active = false;
  bool is_featured = false;
  std::optional<std::string> image;
  std::optional<int64_t> brand_id;
};
struct CreateProductRow {
  int64_t id = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CreateProductRow, (), (id, created_at, updated_at))
struct UpdateProductParams {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<int64_t> category_id;
  std::optional<int64_t> unit_id;
  Decimal purchase_price;
  Decimal selling_price;
  Decimal min_stock;
  bool is_active = false;
  bool is_featured = false;
  std::optional<std::string> image;
  std::string code;
  std::optional<int64_t> brand_id;
};

// The product list's filters and orders. sort_by/sort_dir and sort are only
// ever looked up in fixed tables; unknown values order nothing.
struct ProductFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;
  std::optional<bool> is_active;
  std::optional<int64_t> category_id;
  std::optional<int64_t> brand_id;
  std::optional<bool> in_stock;
  std::string sort;      // storefront order
  std::string sort_by;   // column order key
  std::string sort_dir;  // "asc" or "desc"
};

struct ProductUnitRow {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t unit_id = 0;
  Decimal conversion_factor;
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
  std::string unit_name;
  std::optional<std::string> unit_symbol;
};
BOOST_DESCRIBE_STRUCT(ProductUnitRow, (),
                      (id, product_id, unit_id, conversion_factor, selling_price, min_purchase,
                       is_base, is_active, unit_name, unit_symbol))

struct CreateProductUnitParams {
  int64_t product_id = 0;
  int64_t unit_id = 0;
  Decimal conversion_factor;
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
};
struct UpdateProductUnitParams {
  int64_t id = 0;
  int64_t unit_id = 0;
  Decimal conversion_factor;
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
};

struct ProductBarcode {
  int64_t id = 0;
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  std::string barcode;
  bool is_primary = false;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(ProductBarcode, (),
                      (id, product_id, product_unit_id, barcode, is_primary, created_at,
                       updated_at))

struct CreateProductBarcodeParams {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  std::string barcode;
  bool is_primary = false;
};

// A barcode of a live product with, when scoped, its unit configuration.
struct BarcodeLookupRow {
  int64_t barcode_id = 0;
  std::string barcode;
  bool is_primary = false;
  std::optional<int64_t> product_unit_id;
  int64_t product_id = 0;
  std::string product_code;
  std::string product_name;
  Decimal selling_price;
  bool is_active = false;
  // The configuration's columns; null without one.
  std::optional<int64_t> unit_id;
  std::optional<Decimal> conversion_factor;
  std::optional<Decimal> unit_selling_price;
  std::optional<Decimal> min_purchase;
  std::optional<bool> is_base;
  std::optional<bool> unit_is_active;
  std::optional<std::string> unit_name;
  std::optional<std::string> unit_symbol;
};
BOOST_DESCRIBE_STRUCT(BarcodeLookupRow, (),
                      (barcode_id, barcode, is_primary, product_unit_id, product_id, product_code,
                       product_name, selling_price, is_active, unit_id, conversion_factor,
                       unit_selling_price, min_purchase, is_base, unit_is_active, unit_name,
                       unit_symbol))

}  // namespace catalog

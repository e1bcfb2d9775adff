#pragma once
// Records of the catalogue: database rows and write parameters (what the store
// reads and writes), list filters, request inputs and the JSON views.
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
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

struct UnitRow {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> symbol;
  std::string description;  // null read as empty
};

struct Brand {
  int64_t id = 0;
  std::string name;
  std::string description;
  bool is_active = false;
  TimePoint created_at{};
  TimePoint updated_at{};
};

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
  CategoryRow category;
  UnitRow unit;
  std::optional<std::string> brand_name;
  Decimal total_stock;
};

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
  // The configuration's columns; set only when product_unit_id is.
  std::optional<ProductUnitRow> unit;
};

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
  std::optional<bool> is_featured;
  std::optional<std::string> image;
};

struct ProductUnitInput {
  int64_t unit_id = 0;
  Decimal conversion_factor;
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
};

// ---- views ----

struct CategoryView {
  int64_t id = 0;
  std::string name;
  std::string description;
  bool is_active = false;
};
struct UnitView {
  int64_t id = 0;
  std::string name;
  std::string symbol;
  std::string description;
};
struct BrandView {
  int64_t id = 0;
  std::string name;
  std::string description;
  bool is_active = false;
};

struct ProductView {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> description;
  int64_t category_id = 0;
  int64_t unit_id = 0;
  std::optional<int64_t> brand_id;
  std::optional<std::string> brand_name;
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
  TimePoint created_at{};
  TimePoint updated_at{};
};

struct ProductUnitView {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t unit_id = 0;
  std::string unit_name;
  std::string unit_symbol;
  Decimal conversion_factor;
  std::optional<Decimal> selling_price;
  Decimal min_purchase;
  bool is_base = false;
  bool is_active = false;
};

struct ProductBarcodeView {
  int64_t id = 0;
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  std::string barcode;
  bool is_primary = false;
};

struct BarcodeLookupView {
  std::string barcode;
  int64_t product_id = 0;
  std::string product_code;
  std::string product_name;
  bool is_active = false;
  Decimal selling_price;
  std::optional<ProductUnitView> product_unit;
};

// JSON of the views, members in their documented order; decimals as exact
// text without trailing zeros.
boost::json::object ToJSON(const CategoryView& v);
boost::json::object ToJSON(const UnitView& v);
boost::json::object ToJSON(const BrandView& v);
boost::json::object ToJSON(const ProductView& v);
boost::json::object ToJSON(const ProductUnitView& v);
boost::json::object ToJSON(const ProductBarcodeView& v);
boost::json::object ToJSON(const BarcodeLookupView& v);

// Row to view conversions shared by the service operations.
CategoryView ViewOf(const CategoryRow& r);
UnitView ViewOf(const UnitRow& r);
BrandView ViewOf(const Brand& r);
ProductUnitView ViewOf(const ProductUnitRow& r);
ProductBarcodeView ViewOf(const ProductBarcode& r);

}  // namespace catalog

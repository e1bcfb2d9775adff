#include "internal/catalog/queries.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "pkg/database/database.hpp"

namespace catalog {
namespace {

// Timestamps travel as microseconds since the epoch, so the session's time
// zone and date style play no part. Column lists shared by several statements
// are joined to them as adjacent string literals.
#define ERP_CATALOG_BRAND_COLUMNS                        \
  "id, name, description, is_active,"                    \
  " (extract(epoch FROM created_at) * 1000000)::bigint," \
  " (extract(epoch FROM updated_at) * 1000000)::bigint"
#define ERP_CATALOG_BARCODE_COLUMNS                       \
  "id, product_id, product_unit_id, barcode, is_primary," \
  " (extract(epoch FROM created_at) * 1000000)::bigint,"  \
  " (extract(epoch FROM updated_at) * 1000000)::bigint"

TimePoint FromMicros(int64_t us) { return TimePoint(std::chrono::microseconds(us)); }

Decimal Dec(const database::Row& r, int col) { return Decimal::Parse(r.Text(col)); }
std::optional<Decimal> OptDec(const database::Row& r, int col) {
  if (r.IsNull(col)) return std::nullopt;
  return Decimal::Parse(r.Text(col));
}
std::optional<TimePoint> OptTime(const database::Row& r, int col) {
  auto us = r.OptionalInt64(col);
  if (!us) return std::nullopt;
  return FromMicros(*us);
}

// ---- categories ----

constexpr std::string_view kCountCategories =
    "SELECT count(*) FROM categories"
    " WHERE ($1::boolean IS NULL OR is_active = $1)"
    " AND ($2::text IS NULL OR name ILIKE '%' || $2 || '%'"
    " OR COALESCE(description, '') ILIKE '%' || $2 || '%')";
constexpr std::string_view kListCategories =
    "SELECT id, name, COALESCE(description, ''), is_active FROM categories"
    " WHERE ($1::boolean IS NULL OR is_active = $1)"
    " AND ($2::text IS NULL OR name ILIKE '%' || $2 || '%'"
    " OR COALESCE(description, '') ILIKE '%' || $2 || '%')"
    " ORDER BY name LIMIT $3 OFFSET $4";
constexpr std::string_view kCountCategoriesByName =
    "SELECT count(*) FROM categories WHERE name = $1 AND id <> $2";
constexpr std::string_view kGetCategoryByID =
    "SELECT id, name, COALESCE(description, ''), is_active FROM categories WHERE id = $1";
constexpr std::string_view kCreateCategory =
    "INSERT INTO categories (name, description, is_active) VALUES ($1, $2, $3) RETURNING id";
constexpr std::string_view kUpdateCategory =
    "UPDATE categories SET name = $2, description = $3, is_active = $4 WHERE id = $1";
constexpr std::string_view kDeleteCategory = "DELETE FROM categories WHERE id = $1";

// ---- units ----

constexpr std::string_view kCountUnits =
    "SELECT count(*) FROM units"
    " WHERE ($1::text IS NULL OR name ILIKE '%' || $1 || '%' OR symbol ILIKE '%' || $1 || '%')";
constexpr std::string_view kListUnits =
    "SELECT id, name, symbol, COALESCE(description, '') FROM units"
    " WHERE ($1::text IS NULL OR name ILIKE '%' || $1 || '%' OR symbol ILIKE '%' || $1 || '%')"
    " ORDER BY name LIMIT $2 OFFSET $3";
constexpr std::string_view kCountUnitsByName =
    "SELECT count(*) FROM units WHERE name = $1 AND id <> $2";
constexpr std::string_view kGetUnitByID =
    "SELECT id, name, symbol, COALESCE(description, '') FROM units WHERE id = $1";
constexpr std::string_view kCreateUnit =
    "INSERT INTO units (name, symbol, description) VALUES ($1, $2, $3) RETURNING id";
constexpr std::string_view kUpdateUnit =
    "UPDATE units SET name = $2, symbol = $3, description = $4 WHERE id = $1";
constexpr std::string_view kDeleteUnit = "DELETE FROM units WHERE id = $1";

// ---- brands ----

constexpr std::string_view kCountBrandsByName =
    "SELECT count(*) FROM brands WHERE lower(name) = lower($1) AND id <> $2";
constexpr std::string_view kGetBrandByID =
    "SELECT " ERP_CATALOG_BRAND_COLUMNS " FROM brands WHERE id = $1";
constexpr std::string_view kListBrands =
    "SELECT " ERP_CATALOG_BRAND_COLUMNS
    " FROM brands WHERE ($1::boolean IS NULL OR is_active = $1) ORDER BY name";
constexpr std::string_view kCreateBrand =
    "INSERT INTO brands (name, description, is_active) VALUES ($1, $2, $3)"
    " RETURNING " ERP_CATALOG_BRAND_COLUMNS;
constexpr std::string_view kUpdateBrand =
    "UPDATE brands SET name = $2, description = $3, is_active = $4, updated_at = now()"
    " WHERE id = $1";
constexpr std::string_view kDeleteBrand = "DELETE FROM brands WHERE id = $1";
constexpr std::string_view kCountProductsByBrand =
    "SELECT count(*) FROM products WHERE brand_id = $1 AND deleted_at IS NULL";

// ---- products ----

// The available stock of a product: over every stock row, the part of the
// quantity that is not reserved, never below zero per row.
constexpr std::string_view kProductFrom =
    " FROM products p"
    " JOIN categories c ON c.id = p.category_id"
    " JOIN units u ON u.id = p.unit_id"
    " LEFT JOIN brands b ON b.id = p.brand_id"
    " CROSS JOIN LATERAL (SELECT SUM(GREATEST(st.quantity - st.reserved_quantity, 0)) AS available"
    " FROM stocks st WHERE st.product_id = p.id) s";
constexpr std::string_view kProductColumns =
    "SELECT p.id, p.code, p.name, p.description, p.category_id, p.unit_id,"
    " p.purchase_price, p.selling_price, p.min_stock, p.is_active, p.image,"
    " (extract(epoch FROM p.deleted_at) * 1000000)::bigint,"
    " (extract(epoch FROM p.created_at) * 1000000)::bigint,"
    " (extract(epoch FROM p.updated_at) * 1000000)::bigint,"
    " p.brand_id, p.is_featured,"
    " c.id, c.name, COALESCE(c.description, ''), c.is_active,"
    " u.id, u.name, u.symbol, COALESCE(u.description, ''),"
    " b.name, COALESCE(s.available, 0)";
// $1 search, $2 active, $3 category, $4 brand, $5 in stock only.
constexpr std::string_view kProductFilter =
    " WHERE p.deleted_at IS NULL"
    " AND ($1::text IS NULL OR p.code ILIKE '%' || $1 || '%' OR p.name ILIKE '%' || $1 || '%')"
    " AND ($2::boolean IS NULL OR p.is_active = $2)"
    " AND ($3::bigint IS NULL OR p.category_id = $3)"
    " AND ($4::bigint IS NULL OR p.brand_id = $4)"
    " AND (NOT $5::boolean OR COALESCE(s.available, 0) > 0)";
constexpr std::string_view kProductPage = " LIMIT $6 OFFSET $7";
constexpr std::string_view kTieBreak = "p.code ASC";

struct SortSQL {
  ProductSortKey key;
  std::string_view text;  // the request's key
  std::string_view sql;
};
constexpr std::array<SortSQL, 6> kSortKeys = {{
    {ProductSortKey::kCode, "code", "p.code"},
    {ProductSortKey::kName, "name", "p.name"},
    {ProductSortKey::kStock, "stock", "COALESCE(s.available, 0)"},
    {ProductSortKey::kCreatedAt, "created_at", "p.created_at"},
    {ProductSortKey::kSellingPrice, "selling_price", "p.selling_price"},
    {ProductSortKey::kPurchasePrice, "purchase_price", "p.purchase_price"},
}};

struct StorefrontSQL {
  StorefrontOrder order;
  std::string_view text;
  std::string_view sql;
};
constexpr std::array<StorefrontSQL, 5> kStorefront = {{
    {StorefrontOrder::kName, "name", "p.name ASC"},
    {StorefrontOrder::kPriceAsc, "price_asc", "p.selling_price ASC"},
    {StorefrontOrder::kPriceDesc, "price_desc", "p.selling_price DESC"},
    {StorefrontOrder::kNewest, "newest", "p.created_at DESC"},
    {StorefrontOrder::kPopularity, "popularity", "p.is_featured DESC"},
}};

// The ORDER BY list, assembled only from the constant fragments above.
std::string OrderBy(const ProductListParams& p) {
  std::string out = " ORDER BY ";
  for (const auto& k : kSortKeys) {
    if (k.key == p.sort_key) {
      out += k.sql;
      out += p.sort_desc ? " DESC, " : " ASC, ";
    }
  }
  for (const auto& s : kStorefront) {
    if (s.order == p.storefront) {
      out += s.sql;
      out += ", ";
    }
  }
  out += kTieBreak;
  return out;
}

std::vector<database::Param> ProductFilterParams(const ProductListParams& p) {
  return {database::ToParam(p.search), database::ToParam(p.is_active),
          database::ToParam(p.category_id), database::ToParam(p.brand_id),
          database::ToParam(p.in_stock)};
}

ProductRow ScanProduct(const database::Row& r) {
  ProductRow p;
  p.id = r.Int64(0);
  p.code = r.String(1);
  p.name = r.String(2);
  p.description = r.OptionalString(3);
  p.category_id = r.OptionalInt64(4);
  p.unit_id = r.OptionalInt64(5);
  p.purchase_price = Dec(r, 6);
  p.selling_price = Dec(r, 7);
  p.min_stock = Dec(r, 8);
  p.is_active = r.Bool(9);
  p.image = r.OptionalString(10);
  p.deleted_at = OptTime(r, 11);
  p.created_at = FromMicros(r.Int64(12));
  p.updated_at = FromMicros(r.Int64(13));
  p.brand_id = r.OptionalInt64(14);
  p.is_featured = r.Bool(15);
  p.category = CategoryRow{r.Int64(16), r.String(17), r.String(18), r.Bool(19)};
  p.unit = UnitRow{r.Int64(20), r.String(21), r.OptionalString(22), r.String(23)};
  p.brand_name = r.OptionalString(24);
  p.total_stock = Dec(r, 25);
  return p;
}

constexpr std::string_view kCreateProduct =
    "INSERT INTO products (code, name, description, category_id, unit_id, purchase_price,"
    " selling_price, min_stock, is_active, is_featured, image, brand_id)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"
    " RETURNING id, (extract(epoch FROM created_at) * 1000000)::bigint,"
    " (extract(epoch FROM updated_at) * 1000000)::bigint";
constexpr std::string_view kUpdateProduct =
    "UPDATE products SET name = $2, description = $3, category_id = $4, unit_id = $5,"
    " purchase_price = $6, selling_price = $7, min_stock = $8, is_active = $9,"
    " is_featured = $10, image = $11, code = $12, brand_id = $13, updated_at = now()"
    " WHERE id = $1 AND deleted_at IS NULL";
constexpr std::string_view kSoftDeleteProduct =
    "UPDATE products SET deleted_at = now() WHERE id = $1 AND deleted_at IS NULL";

// ---- unit configurations ----

constexpr std::string_view kProductUnitColumns =
    "SELECT pu.id, pu.product_id, pu.unit_id, pu.conversion_factor, pu.selling_price,"
    " pu.min_purchase, pu.is_base, pu.is_active, u.name, u.symbol"
    " FROM product_units pu JOIN units u ON u.id = pu.unit_id";
constexpr std::string_view kListProductUnitsWhere =
    " WHERE pu.product_id = $1 AND ($2::boolean IS NULL OR pu.is_active = $2)"
    " ORDER BY pu.is_base DESC, pu.conversion_factor ASC, u.name ASC";
constexpr std::string_view kGetProductUnitWhere = " WHERE pu.id = $1";
constexpr std::string_view kCreateProductUnit =
    "INSERT INTO product_units (product_id, unit_id, conversion_factor, selling_price,"
    " min_purchase, is_base, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
constexpr std::string_view kUpdateProductUnit =
    "UPDATE product_units SET unit_id = $2, conversion_factor = $3, selling_price = $4,"
    " min_purchase = $5, is_base = $6, is_active = $7, updated_at = now() WHERE id = $1";
constexpr std::string_view kDeleteProductUnit = "DELETE FROM product_units WHERE id = $1";
constexpr std::string_view kClearProductBaseUnit =
    "UPDATE product_units SET is_base = false, updated_at = now()"
    " WHERE product_id = $1 AND is_base AND id <> $2";

ProductUnitRow ScanProductUnit(const database::Row& r) {
  ProductUnitRow u;
  u.id = r.Int64(0);
  u.product_id = r.Int64(1);
  u.unit_id = r.Int64(2);
  u.conversion_factor = Dec(r, 3);
  u.selling_price = OptDec(r, 4);
  u.min_purchase = Dec(r, 5);
  u.is_base = r.Bool(6);
  u.is_active = r.Bool(7);
  u.unit_name = r.String(8);
  u.unit_symbol = r.OptionalString(9);
  return u;
}

// ---- barcodes ----

constexpr std::string_view kListProductBarcodes =
    "SELECT " ERP_CATALOG_BARCODE_COLUMNS
    " FROM product_barcodes WHERE product_id = $1 ORDER BY is_primary DESC, barcode ASC";
constexpr std::string_view kGetProductBarcodeByID =
    "SELECT " ERP_CATALOG_BARCODE_COLUMNS " FROM product_barcodes WHERE id = $1";
constexpr std::string_view kCreateProductBarcode =
    "INSERT INTO product_barcodes (product_id, product_unit_id, barcode, is_primary)"
    " VALUES ($1, $2, $3, $4) RETURNING " ERP_CATALOG_BARCODE_COLUMNS;
constexpr std::string_view kDeleteProductBarcode = "DELETE FROM product_barcodes WHERE id = $1";
constexpr std::string_view kClearProductPrimaryBarcode =
    "UPDATE product_barcodes SET is_primary = false, updated_at = now()"
    " WHERE product_id = $1 AND is_primary AND id <> $2";
constexpr std::string_view kLookupProductByBarcode =
    "SELECT b.id, b.barcode, b.is_primary, b.product_unit_id,"
    " p.id, p.code, p.name, p.selling_price, p.is_active,"
    " pu.unit_id, pu.conversion_factor, pu.selling_price, pu.min_purchase, pu.is_base,"
    " pu.is_active, u.name, u.symbol"
    " FROM product_barcodes b"
    " JOIN products p ON p.id = b.product_id"
    " LEFT JOIN product_units pu ON pu.id = b.product_unit_id"
    " LEFT JOIN units u ON u.id = pu.unit_id"
    " WHERE b.barcode = $1 AND p.deleted_at IS NULL";

ProductBarcode ScanBarcode(const database::Row& r) {
  return ProductBarcode{r.Int64(0),
                        r.Int64(1),
                        r.OptionalInt64(2),
                        r.String(3),
                        r.Bool(4),
                        FromMicros(r.Int64(5)),
                        FromMicros(r.Int64(6))};
}

Brand ScanBrand(const database::Row& r) {
  return Brand{r.Int64(0),
               r.String(1),
               r.String(2),
               r.Bool(3),
               FromMicros(r.Int64(4)),
               FromMicros(r.Int64(5))};
}

#undef ERP_CATALOG_BRAND_COLUMNS
#undef ERP_CATALOG_BARCODE_COLUMNS

}  // namespace

ProductSortKey ParseProductSortKey(std::string_view key) {
  for (const auto& k : kSortKeys) {
    if (k.text == key) return k.key;
  }
  return ProductSortKey::kNone;
}

StorefrontOrder ParseStorefrontOrder(std::string_view sort) {
  for (const auto& s : kStorefront) {
    if (s.text == sort) return s.order;
  }
  return StorefrontOrder::kNone;
}

// ---- categories ----

int64_t Queries::CountCategories(std::optional<bool> active,
                                 const std::optional<std::string>& search) {
  return db_.QueryRow(kCountCategories, active, search).Int64(0);
}

std::vector<CategoryRow> Queries::ListCategories(std::optional<bool> active,
                                                 const std::optional<std::string>& search,
                                                 int64_t limit, int64_t offset) {
  auto res = db_.Query(kListCategories, active, search, limit, offset);
  std::vector<CategoryRow> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (auto r : res) out.push_back({r.Int64(0), r.String(1), r.String(2), r.Bool(3)});
  return out;
}

int64_t Queries::CountCategoriesByName(const std::string& name, int64_t exclude_id) {
  return db_.QueryRow(kCountCategoriesByName, name, exclude_id).Int64(0);
}

std::optional<CategoryRow> Queries::GetCategoryByID(int64_t id) {
  auto res = db_.Query(kGetCategoryByID, id);
  if (res.Rows() == 0) return std::nullopt;
  auto r = res[0];
  return CategoryRow{r.Int64(0), r.String(1), r.String(2), r.Bool(3)};
}

int64_t Queries::CreateCategory(const CreateCategoryParams& p) {
  return db_.QueryRow(kCreateCategory, p.name, p.description, p.is_active).Int64(0);
}

int64_t Queries::UpdateCategory(const UpdateCategoryParams& p) {
  return db_.Exec(kUpdateCategory, p.id, p.name, p.description, p.is_active);
}

int64_t Queries::DeleteCategory(int64_t id) { return db_.Exec(kDeleteCategory, id); }

// ---- units ----

int64_t Queries::CountUnits(const std::optional<std::string>& search) {
  return db_.QueryRow(kCountUnits, search).Int64(0);
}

std::vector<UnitRow> Queries::ListUnits(const std::optional<std::string>& search, int64_t limit,
                                        int64_t offset) {
  auto res = db_.Query(kListUnits, search, limit, offset);
  std::vector<UnitRow> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (auto r : res) out.push_back({r.Int64(0), r.String(1), r.OptionalString(2), r.String(3)});
  return out;
}

int64_t Queries::CountUnitsByName(const std::string& name, int64_t exclude_id) {
  return db_.QueryRow(kCountUnitsByName, name, exclude_id).Int64(0);
}

std::optional<UnitRow> Queries::GetUnitByID(int64_t id) {
  auto res = db_.Query(kGetUnitByID, id);
  if (res.Rows() == 0) return std::nullopt;
  auto r = res[0];
  return UnitRow{r.Int64(0), r.String(1), r.OptionalString(2), r.String(3)};
}

int64_t Queries::CreateUnit(const CreateUnitParams& p) {
  return db_.QueryRow(kCreateUnit, p.name, p.symbol, p.description).Int64(0);
}

int64_t Queries::UpdateUnit(const UpdateUnitParams& p) {
  return db_.Exec(kUpdateUnit, p.id, p.name, p.symbol, p.description);
}

int64_t Queries::DeleteUnit(int64_t id) { return db_.Exec(kDeleteUnit, id); }

// ---- brands ----

int64_t Queries::CountBrandsByName(const std::string& name, int64_t exclude_id) {
  return db_.QueryRow(kCountBrandsByName, name, exclude_id).Int64(0);
}

std::optional<Brand> Queries::GetBrandByID(int64_t id) {
  auto res = db_.Query(kGetBrandByID, id);
  if (res.Rows() == 0) return std::nullopt;
  return ScanBrand(res[0]);
}

std::vector<Brand> Queries::ListBrands(std::optional<bool> active) {
  auto res = db_.Query(kListBrands, active);
  std::vector<Brand> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (auto r : res) out.push_back(ScanBrand(r));
  return out;
}

Brand Queries::CreateBrand(const CreateBrandParams& p) {
  return ScanBrand(db_.QueryRow(kCreateBrand, p.name, p.description, p.is_active));
}

int64_t Queries::UpdateBrand(const UpdateBrandParams& p) {
  return db_.Exec(kUpdateBrand, p.id, p.name, p.description, p.is_active);
}

int64_t Queries::DeleteBrand(int64_t id) { return db_.Exec(kDeleteBrand, id); }

int64_t Queries::CountProductsByBrand(int64_t brand_id) {
  return db_.QueryRow(kCountProductsByBrand, brand_id).Int64(0);
}

// ---- products ----

// The product list and its count are planned for their values at every call:
// with their optional filters a generic plan computes every product's stock
// before sorting (tens of milliseconds on 10,000 products instead of one).
int64_t Queries::CountProducts(const ProductListParams& p) {
  std::string sql(database::kPlanEachCall);
  sql += "SELECT count(*)";
  sql += kProductFrom;
  sql += kProductFilter;
  return db_.QueryRow(sql, ProductFilterParams(p)).Int64(0);
}

std::vector<ProductRow> Queries::ListProducts(const ProductListParams& p) {
  std::string sql(database::kPlanEachCall);
  sql += kProductColumns;
  sql += kProductFrom;
  sql += kProductFilter;
  sql += OrderBy(p);
  sql += kProductPage;
  auto params = ProductFilterParams(p);
  params.push_back(database::ToParam(p.limit));
  params.push_back(database::ToParam(p.offset));
  auto res = db_.Query(sql, params);
  std::vector<ProductRow> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (auto r : res) out.push_back(ScanProduct(r));
  return out;
}

std::optional<ProductRow> Queries::GetProductByID(int64_t id) {
  std::string sql(kProductColumns);
  sql += kProductFrom;
  sql += " WHERE p.id = $1 AND p.deleted_at IS NULL";
  auto res = db_.Query(sql, id);
  if (res.Rows() == 0) return std::nullopt;
  return ScanProduct(res[0]);
}

CreateProductRow Queries::CreateProduct(const CreateProductParams& p) {
  auto r = db_.QueryRow(kCreateProduct, p.code, p.name, p.description, p.category_id, p.unit_id,
                        p.purchase_price, p.selling_price, p.min_stock, p.is_active, p.is_featured,
                        p.image, p.brand_id);
  return CreateProductRow{r.Int64(0), FromMicros(r.Int64(1)), FromMicros(r.Int64(2))};
}

int64_t Queries::UpdateProduct(const UpdateProductParams& p) {
  return db_.Exec(kUpdateProduct, p.id, p.name, p.description, p.category_id, p.unit_id,
                  p.purchase_price, p.selling_price, p.min_stock, p.is_active, p.is_featured,
                  p.image, p.code, p.brand_id);
}

int64_t Queries::SoftDeleteProduct(int64_t id) { return db_.Exec(kSoftDeleteProduct, id); }

// ---- unit configurations ----

std::vector<ProductUnitRow> Queries::ListProductUnits(int64_t product_id,
                                                      std::optional<bool> active) {
  std::string sql(kProductUnitColumns);
  sql += kListProductUnitsWhere;
  auto res = db_.Query(sql, product_id, active);
  std::vector<ProductUnitRow> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (auto r : res) out.push_back(ScanProductUnit(r));
  return out;
}

std::optional<ProductUnitRow> Queries::GetProductUnitByID(int64_t id) {
  std::string sql(kProductUnitColumns);
  sql += kGetProductUnitWhere;
  auto res = db_.Query(sql, id);
  if (res.Rows() == 0) return std::nullopt;
  return ScanProductUnit(res[0]);
}

int64_t Queries::CreateProductUnit(const CreateProductUnitParams& p) {
  return db_
      .QueryRow(kCreateProductUnit, p.product_id, p.unit_id, p.conversion_factor, p.selling_price,
                p.min_purchase, p.is_base, p.is_active)
      .Int64(0);
}

int64_t Queries::UpdateProductUnit(const UpdateProductUnitParams& p) {
  return db_.Exec(kUpdateProductUnit, p.id, p.unit_id, p.conversion_factor, p.selling_price,
                  p.min_purchase, p.is_base, p.is_active);
}

int64_t Queries::DeleteProductUnit(int64_t id) { return db_.Exec(kDeleteProductUnit, id); }

int64_t Queries::ClearProductBaseUnit(int64_t product_id, int64_t keep_id) {
  return db_.Exec(kClearProductBaseUnit, product_id, keep_id);
}

// ---- barcodes ----

std::vector<ProductBarcode> Queries::ListProductBarcodes(int64_t product_id) {
  auto res = db_.Query(kListProductBarcodes, product_id);
  std::vector<ProductBarcode> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (auto r : res) out.push_back(ScanBarcode(r));
  return out;
}

std::optional<ProductBarcode> Queries::GetProductBarcodeByID(int64_t id) {
  auto res = db_.Query(kGetProductBarcodeByID, id);
  if (res.Rows() == 0) return std::nullopt;
  return ScanBarcode(res[0]);
}

ProductBarcode Queries::CreateProductBarcode(const CreateProductBarcodeParams& p) {
  return ScanBarcode(db_.QueryRow(kCreateProductBarcode, p.product_id, p.product_unit_id, p.barcode,
                                  p.is_primary));
}

int64_t Queries::DeleteProductBarcode(int64_t id) { return db_.Exec(kDeleteProductBarcode, id); }

int64_t Queries::ClearProductPrimaryBarcode(int64_t product_id, int64_t keep_id) {
  return db_.Exec(kClearProductPrimaryBarcode, product_id, keep_id);
}

std::optional<BarcodeLookupRow> Queries::LookupProductByBarcode(const std::string& barcode) {
  auto res = db_.Query(kLookupProductByBarcode, barcode);
  if (res.Rows() == 0) return std::nullopt;
  auto r = res[0];
  BarcodeLookupRow out;
  out.barcode_id = r.Int64(0);
  out.barcode = r.String(1);
  out.is_primary = r.Bool(2);
  out.product_unit_id = r.OptionalInt64(3);
  out.product_id = r.Int64(4);
  out.product_code = r.String(5);
  out.product_name = r.String(6);
  out.selling_price = Dec(r, 7);
  out.is_active = r.Bool(8);
  if (out.product_unit_id && !r.IsNull(9)) {
    ProductUnitRow u;
    u.id = *out.product_unit_id;
    u.product_id = out.product_id;
    u.unit_id = r.Int64(9);
    u.conversion_factor = Dec(r, 10);
    u.selling_price = OptDec(r, 11);
    u.min_purchase = Dec(r, 12);
    u.is_base = r.Bool(13);
    u.is_active = r.Bool(14);
    u.unit_name = r.String(15);
    u.unit_symbol = r.OptionalString(16);
    out.unit = std::move(u);
  }
  return out;
}

}  // namespace catalog

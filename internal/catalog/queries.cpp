/*
 * Holds the SQL of the catalogue as constants and runs it through a database handle, turning
 * result rows into the structs of the model. Each method binds its arguments by position, so the
 * order of a call must follow the $1, $2 numbering of its statement. Optional filters are passed
 * as null, which the statements read as "no filter". The product list is the one statement whose
 * ordering varies: request words are first parsed to enums, and the enums then pick constant SQL
 * fragments. Business rules such as name checks or clearing an old base unit are offered as
 * separate statements that a caller has to combine.
 */
#include "internal/catalog/queries.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace catalog {
namespace {

// Timestamps travel as microseconds since the epoch, so the session's time
// zone and date style play no part. Column lists shared by several statements
// are joined to them as adjacent string literals.
#define ERP_CATALOG_BRAND_COLUMNS                                      \
  "id, name, description, is_active,"                                  \
  " (extract(epoch FROM created_at) * 1000000)::bigint AS created_at," \
  " (extract(epoch FROM updated_at) * 1000000)::bigint AS updated_at"
// Shared by the list, the single read and the insert's RETURNING, so all three fill a
// ProductBarcode with the same columns.
#define ERP_CATALOG_BARCODE_COLUMNS                                    \
  "id, product_id, product_unit_id, barcode, is_primary,"              \
  " (extract(epoch FROM created_at) * 1000000)::bigint AS created_at," \
  " (extract(epoch FROM updated_at) * 1000000)::bigint AS updated_at"

// ---- categories ----

constexpr std::string_view kCountCategories =
    "SELECT count(*) FROM categories"
    " WHERE ($1::boolean IS NULL OR is_active = $1)"
    " AND ($2::text IS NULL OR name ILIKE '%' || $2 || '%'"
    " OR COALESCE(description, '') ILIKE '%' || $2 || '%')";
// The WHERE clause repeats that of kCountCategories; if one changes, the other must too, or the
// total no longer fits the pages.
constexpr std::string_view kListCategories =
    "SELECT id, name, COALESCE(description, '') AS description, is_active FROM categories"
    " WHERE ($1::boolean IS NULL OR is_active = $1)"
    " AND ($2::text IS NULL OR name ILIKE '%' || $2 || '%'"
    " OR COALESCE(description, '') ILIKE '%' || $2 || '%')"
    " ORDER BY name LIMIT $3 OFFSET $4";
// $2 leaves out the row being edited: saving category 7 under its present name does not count
// itself.
constexpr std::string_view kCountCategoriesByName =
    "SELECT count(*) FROM categories WHERE name = $1 AND id <> $2";
constexpr std::string_view kGetCategoryByID =
    "SELECT id, name, COALESCE(description, '') AS description, is_active FROM categories"
    " WHERE id = $1";
constexpr std::string_view kCreateCategory =
    "INSERT INTO categories (name, description, is_active) VALUES ($1, $2, $3) RETURNING id";
// A full overwrite of the editable columns: a null description clears the stored one.
constexpr std::string_view kUpdateCategory =
    "UPDATE categories SET name = $2, description = $3, is_active = $4 WHERE id = $1";
constexpr std::string_view kDeleteCategory = "DELETE FROM categories WHERE id = $1";

// ---- units ----

constexpr std::string_view kCountUnits =
    "SELECT count(*) FROM units"
    " WHERE ($1::text IS NULL OR name ILIKE '%' || $1 || '%' OR symbol ILIKE '%' || $1 || '%')";
// A null symbol needs no COALESCE: its comparison gives null, so the unit is still found when its
// name matches and is left out otherwise. The condition must stay equal to that of kCountUnits.
constexpr std::string_view kListUnits =
    "SELECT id, name, symbol, COALESCE(description, '') AS description FROM units"
    " WHERE ($1::text IS NULL OR name ILIKE '%' || $1 || '%' OR symbol ILIKE '%' || $1 || '%')"
    " ORDER BY name LIMIT $2 OFFSET $3";
constexpr std::string_view kCountUnitsByName =
    "SELECT count(*) FROM units WHERE name = $1 AND id <> $2";
// The symbol stays null when the unit has none, as UnitRow keeps it optional, while a null
// description becomes empty text.
constexpr std::string_view kGetUnitByID =
    "SELECT id, name, symbol, COALESCE(description, '') AS description FROM units"
    " WHERE id = $1";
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
// Not paged: a null $1 returns all brands, active or not.
constexpr std::string_view kListBrands =
    "SELECT " ERP_CATALOG_BRAND_COLUMNS
    " FROM brands WHERE ($1::boolean IS NULL OR is_active = $1) ORDER BY name";
// Returns the whole row, so the caller gets the id and the timestamps set by the database without
// a second read.
constexpr std::string_view kCreateBrand =
    "INSERT INTO brands (name, description, is_active) VALUES ($1, $2, $3)"
    " RETURNING " ERP_CATALOG_BRAND_COLUMNS;
// Sets updated_at itself, unlike the updates of categories and units.
constexpr std::string_view kUpdateBrand =
    "UPDATE brands SET name = $2, description = $3, is_active = $4, updated_at = now()"
    " WHERE id = $1";
constexpr std::string_view kDeleteBrand = "DELETE FROM brands WHERE id = $1";
// Soft-deleted products do not count, though their rows may still hold the brand's id.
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
// Without the columns ProductRow computes (CompleteProduct): every product
// read pays for each column it carries. The read of one product by its id
// leaves out the id as well.
#define ERP_CATALOG_PRODUCT_COLUMNS_AFTER_ID                                                      \
  " p.code, p.name, p.description, p.category_id, p.unit_id,"                                     \
  " p.purchase_price, p.selling_price, p.min_stock, p.is_active, p.image,"                        \
  " (extract(epoch FROM p.created_at) * 1000000)::bigint AS created_at,"                          \
  " (extract(epoch FROM p.updated_at) * 1000000)::bigint AS updated_at,"                          \
  " p.brand_id, p.is_featured,"                                                                   \
  " c.name AS category_name,"                                                                     \
  " COALESCE(c.description, '') AS category_description, c.is_active AS category_is_active,"     \
  " u.name AS unit_name, u.symbol AS unit_symbol,"                                                \
  " COALESCE(u.description, '') AS unit_description,"                                             \
  " b.name AS brand_name, COALESCE(s.available, 0) AS total_stock"
// The shared list begins with a blank and has no comma at its end, so it can follow "SELECT p.id,"
// here and a bare "SELECT" below, and be followed by kProductFrom.
constexpr std::string_view kProductColumns = "SELECT p.id," ERP_CATALOG_PRODUCT_COLUMNS_AFTER_ID;
constexpr std::string_view kProductColumnsButID = "SELECT" ERP_CATALOG_PRODUCT_COLUMNS_AFTER_ID;
// $1 search, $2 active, $3 category, $4 brand, $5 in stock only.
constexpr std::string_view kProductFilter =
    " WHERE p.deleted_at IS NULL"
    " AND ($1::text IS NULL OR p.code ILIKE '%' || $1 || '%' OR p.name ILIKE '%' || $1 || '%')"
    " AND ($2::boolean IS NULL OR p.is_active = $2)"
    " AND ($3::bigint IS NULL OR p.category_id = $3)"
    " AND ($4::bigint IS NULL OR p.brand_id = $4)"
    " AND (NOT $5::boolean OR COALESCE(s.available, 0) > 0)";
// Continues the numbering of kProductFilter, so the two values must be bound right after its five.
constexpr std::string_view kProductPage = " LIMIT $6 OFFSET $7";
// Closes every product order. Without it, rows with equal sort values could change places between
// two page reads, and a product could show up twice or not at all.
constexpr std::string_view kTieBreak = "p.code ASC";

// One row ties together the enum, the word in the request and the SQL. The word is only compared,
// and the SQL comes from the constant.
struct SortSQL {
  ProductSortKey key;
  std::string_view text;  // the request's key
  std::string_view sql;
};
// Serves both ParseProductSortKey and OrderBy, so a new key needs just one row here besides its
// enum value. Stock is wrapped in COALESCE because the sum over no stock rows is null, and
// PostgreSQL would put nulls first in descending order.
constexpr std::array<SortSQL, 6> kSortKeys = {{
    {ProductSortKey::kCode, "code", "p.code"},
    {ProductSortKey::kName, "name", "p.name"},
    {ProductSortKey::kStock, "stock", "COALESCE(s.available, 0)"},
    {ProductSortKey::kCreatedAt, "created_at", "p.created_at"},
    {ProductSortKey::kSellingPrice, "selling_price", "p.selling_price"},
    {ProductSortKey::kPurchasePrice, "purchase_price", "p.purchase_price"},
}};

// Here the direction is part of the fragment, so sort_desc has no effect on these orders.
struct StorefrontSQL {
  StorefrontOrder order;
  std::string_view text;
  std::string_view sql;
};
// There is no row for kNone, which therefore adds nothing to the ORDER BY list.
constexpr std::array<StorefrontSQL, 5> kStorefront = {{
    {StorefrontOrder::kName, "name", "p.name ASC"},
    {StorefrontOrder::kPriceAsc, "price_asc", "p.selling_price ASC"},
    {StorefrontOrder::kPriceDesc, "price_desc", "p.selling_price DESC"},
    {StorefrontOrder::kNewest, "newest", "p.created_at DESC"},
    {StorefrontOrder::kPopularity, "popularity", "p.is_featured DESC"},
}};

// The ORDER BY list, assembled only from the constant fragments above.
std::string OrderBy(const ProductListParams& p) {
  // Descending name with the storefront order "newest" gives " ORDER BY p.name DESC, p.created_at
  // DESC, p.code ASC". With neither set, only the code remains.
  std::string out = " ORDER BY ";
  for (const auto& k : kSortKeys) {
    if (k.key == p.sort_key) {
      out += k.sql;
      // The trailing comma is always valid because the tie-break follows in every case.
      out += p.sort_desc ? " DESC, " : " ASC, ";
    }
  }
  // Comes after the column key, so a storefront order only decides among rows that are equal on
  // that key.
  for (const auto& s : kStorefront) {
    if (s.order == p.storefront) {
      out += s.sql;
      out += ", ";
    }
  }
  out += kTieBreak;
  return out;
}

// Values for $1 to $5 of kProductFilter, in that order. The count binds just these; the list
// appends its limit and offset.
std::vector<database::Param> ProductFilterParams(const ProductListParams& p) {
  return {database::ToParam(p.search), database::ToParam(p.is_active),
          database::ToParam(p.category_id), database::ToParam(p.brand_id),
          database::ToParam(p.in_stock)};
}

// Returns only what the database sets itself; the other values are already known to the caller.
constexpr std::string_view kCreateProduct =
    "INSERT INTO products (code, name, description, category_id, unit_id, purchase_price,"
    " selling_price, min_stock, is_active, is_featured, image, brand_id)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"
    " RETURNING id, (extract(epoch FROM created_at) * 1000000)::bigint AS created_at,"
    " (extract(epoch FROM updated_at) * 1000000)::bigint AS updated_at";
// The deleted_at condition keeps a soft-deleted product from being changed. Note that the code is
// $12, near the end, although it comes first in the insert.
constexpr std::string_view kUpdateProduct =
    "UPDATE products SET name = $2, description = $3, category_id = $4, unit_id = $5,"
    " purchase_price = $6, selling_price = $7, min_stock = $8, is_active = $9,"
    " is_featured = $10, image = $11, code = $12, brand_id = $13, updated_at = now()"
    " WHERE id = $1 AND deleted_at IS NULL";
// A second delete matches no row, so the time of the first one is kept.
constexpr std::string_view kSoftDeleteProduct =
    "UPDATE products SET deleted_at = now() WHERE id = $1 AND deleted_at IS NULL";

// ---- unit configurations ----

constexpr std::string_view kProductUnitColumns =
    "SELECT pu.id, pu.product_id, pu.unit_id, pu.conversion_factor, pu.selling_price,"
    " pu.min_purchase, pu.is_base, pu.is_active, u.name AS unit_name, u.symbol AS unit_symbol"
    " FROM product_units pu JOIN units u ON u.id = pu.unit_id";
// True sorts above false in descending order, so the base unit comes first, followed by the others
// from the smallest factor up. The name settles equal factors.
constexpr std::string_view kListProductUnitsWhere =
    " WHERE pu.product_id = $1 AND ($2::boolean IS NULL OR pu.is_active = $2)"
    " ORDER BY pu.is_base DESC, pu.conversion_factor ASC, u.name ASC";
constexpr std::string_view kGetProductUnitWhere = " WHERE pu.id = $1";
constexpr std::string_view kCreateProductUnit =
    "INSERT INTO product_units (product_id, unit_id, conversion_factor, selling_price,"
    " min_purchase, is_base, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
// The product id is not among the columns set, so a configuration stays with the product it was
// created for.
constexpr std::string_view kUpdateProductUnit =
    "UPDATE product_units SET unit_id = $2, conversion_factor = $3, selling_price = $4,"
    " min_purchase = $5, is_base = $6, is_active = $7, updated_at = now() WHERE id = $1";
constexpr std::string_view kDeleteProductUnit = "DELETE FROM product_units WHERE id = $1";
// Takes the base mark from every configuration of the product but $2. The is_base condition leaves
// the other rows untouched, along with their updated_at.
constexpr std::string_view kClearProductBaseUnit =
    "UPDATE product_units SET is_base = false, updated_at = now()"
    " WHERE product_id = $1 AND is_base AND id <> $2";

// ---- barcodes ----

constexpr std::string_view kListProductBarcodes =
    "SELECT " ERP_CATALOG_BARCODE_COLUMNS
    " FROM product_barcodes WHERE product_id = $1 ORDER BY is_primary DESC, barcode ASC";
// Does not look at the product, so a barcode of a soft-deleted product is still found by its id.
constexpr std::string_view kGetProductBarcodeByID =
    "SELECT " ERP_CATALOG_BARCODE_COLUMNS " FROM product_barcodes WHERE id = $1";
constexpr std::string_view kCreateProductBarcode =
    "INSERT INTO product_barcodes (product_id, product_unit_id, barcode, is_primary)"
    " VALUES ($1, $2, $3, $4) RETURNING " ERP_CATALOG_BARCODE_COLUMNS;
constexpr std::string_view kDeleteProductBarcode = "DELETE FROM product_barcodes WHERE id = $1";
// The same pattern as kClearProductBaseUnit, for the primary mark of a product's barcodes.
constexpr std::string_view kClearProductPrimaryBarcode =
    "UPDATE product_barcodes SET is_primary = false, updated_at = now()"
    " WHERE product_id = $1 AND is_primary AND id <> $2";
// The product join is inner and the deleted_at test hides barcodes of deleted products. The unit
// joins are outer, so a barcode without a configuration still gives a row, with null in the pu and
// u columns. Inactive products and configurations are returned with their flags for the caller to
// judge.
constexpr std::string_view kLookupProductByBarcode =
    "SELECT b.id AS barcode_id, b.barcode, b.is_primary, b.product_unit_id,"
    " p.id AS product_id, p.code AS product_code, p.name AS product_name, p.selling_price,"
    " p.is_active, pu.unit_id, pu.conversion_factor, pu.selling_price AS unit_selling_price,"
    " pu.min_purchase, pu.is_base, pu.is_active AS unit_is_active, u.name AS unit_name,"
    " u.symbol AS unit_symbol"
    " FROM product_barcodes b"
    " JOIN products p ON p.id = b.product_id"
    " LEFT JOIN product_units pu ON pu.id = b.product_unit_id"
    " LEFT JOIN units u ON u.id = pu.unit_id"
    " WHERE b.barcode = $1 AND p.deleted_at IS NULL";

// The members the product read does not carry: both joins are inner, so the
// category's and the unit's ids are the product's own, and a read never
// carries a deleted product.
void CompleteProduct(ProductRow& r) {
  // Needs category_id and unit_id already read, so it runs after the scan. Product 5 in category 3
  // with unit 2 gets category_row_id 3 and unit_row_id 2.
  r.category_row_id = r.category_id.value_or(0);
  r.unit_row_id = r.unit_id.value_or(0);
  r.deleted_at.reset();
}

#undef ERP_CATALOG_PRODUCT_COLUMNS_AFTER_ID
#undef ERP_CATALOG_BRAND_COLUMNS
#undef ERP_CATALOG_BARCODE_COLUMNS

}  // namespace

// The match is exact, so the caller trims and lowercases first, as NormalizeProductSort does. "
// Name " given directly would yield kNone.
ProductSortKey ParseProductSortKey(std::string_view key) {
  for (const auto& k : kSortKeys) {
    if (k.text == key) return k.key;
  }
  return ProductSortKey::kNone;
}

// Also an exact match; words not in the table give kNone rather than an error.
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
  // Bound in the order active, search, limit, offset; the first two must be the values given to
  // CountCategories for the total to fit.
  return database::ScanAll<CategoryRow>(db_.Query(kListCategories, active, search, limit, offset));
}

int64_t Queries::CountCategoriesByName(const std::string& name, int64_t exclude_id) {
  return db_.QueryRow(kCountCategoriesByName, name, exclude_id).Int64(0);
}

std::optional<CategoryRow> Queries::GetCategoryByID(int64_t id) {
  // An unknown id gives an empty optional, which leaves the choice of error to the caller.
  return database::ScanFirst<CategoryRow>(db_.Query(kGetCategoryByID, id));
}

int64_t Queries::CreateCategory(const CreateCategoryParams& p) {
  return db_.QueryRow(kCreateCategory, p.name, p.description, p.is_active).Int64(0);
}

int64_t Queries::UpdateCategory(const UpdateCategoryParams& p) {
  // The id is bound first because the statement has it as $1, although it stands last in the SQL
  // text.
  return db_.Exec(kUpdateCategory, p.id, p.name, p.description, p.is_active);
}

int64_t Queries::DeleteCategory(int64_t id) { return db_.Exec(kDeleteCategory, id); }

// ---- units ----

int64_t Queries::CountUnits(const std::optional<std::string>& search) {
  return db_.QueryRow(kCountUnits, search).Int64(0);
}

std::vector<UnitRow> Queries::ListUnits(const std::optional<std::string>& search, int64_t limit,
                                        int64_t offset) {
  return database::ScanAll<UnitRow>(db_.Query(kListUnits, search, limit, offset));
}

int64_t Queries::CountUnitsByName(const std::string& name, int64_t exclude_id) {
  return db_.QueryRow(kCountUnitsByName, name, exclude_id).Int64(0);
}

std::optional<UnitRow> Queries::GetUnitByID(int64_t id) {
  return database::ScanFirst<UnitRow>(db_.Query(kGetUnitByID, id));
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
  // Compares without regard to case, unlike the plain equality used for categories and units:
  // "Acme" and "ACME" count as the same brand name.
  return db_.QueryRow(kCountBrandsByName, name, exclude_id).Int64(0);
}

std::optional<Brand> Queries::GetBrandByID(int64_t id) {
  return database::ScanFirst<Brand>(db_.Query(kGetBrandByID, id));
}

std::vector<Brand> Queries::ListBrands(std::optional<bool> active) {
  return database::ScanAll<Brand>(db_.Query(kListBrands, active));
}

Brand Queries::CreateBrand(const CreateBrandParams& p) {
  // An insert that succeeds returns exactly one row, so there is no empty case to handle as in the
  // reads by id.
  return database::Scan<Brand>(db_.QueryRow(kCreateBrand, p.name, p.description, p.is_active));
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
  // The planning mark comes first in the text, ahead of the statement itself.
  std::string sql(database::kPlanEachCall);
  sql += "SELECT count(*)";
  // The count needs the full FROM clause, lateral stock sum included, because the filter refers to
  // s.available for the "in stock" test.
  sql += kProductFrom;
  sql += kProductFilter;
  return db_.QueryRow(sql, ProductFilterParams(p)).Int64(0);
}

// Joins the pieces in the order SQL demands: columns, sources, filter, order, page. Each piece
// brings its own leading blank, so none is added here.
std::vector<ProductRow> Queries::ListProducts(const ProductListParams& p) {
  std::string sql(database::kPlanEachCall);
  sql += kProductColumns;
  sql += kProductFrom;
  sql += kProductFilter;
  sql += OrderBy(p);
  sql += kProductPage;
  auto params = ProductFilterParams(p);
  // Limit before offset, to match $6 and $7; swapped, page 3 of 20 rows would ask for 40 rows from
  // position 20.
  params.push_back(database::ToParam(p.limit));
  params.push_back(database::ToParam(p.offset));
  auto rows = database::ScanAll<ProductRow>(db_.Query(sql, params));
  // The scanned rows lack the members named in ComputedMembers until this has run.
  for (auto& r : rows) CompleteProduct(r);
  return rows;
}

std::optional<ProductRow> Queries::GetProductByID(int64_t id) {
  // Put together once: every product read runs it.
  static const std::string sql = [] {
    // The lambda runs on the first call only, and C++ guarantees that concurrent first calls wait
    // for that one initialisation.
    std::string s(database::kPointRead);
    s += kProductColumnsButID;
    s += kProductFrom;
    s += " WHERE p.id = $1 AND p.deleted_at IS NULL";
    return s;
  }();
  // Scanned as ProductByIDRow, whose computed members include the id, because this column list
  // leaves it out. A ProductRow would count the id among the columns to be read.
  auto row = database::ScanFirst<ProductByIDRow>(db_.Query(sql, id));
  if (!row) return std::nullopt;
  row->id = id;  // the row's id is the one asked for
  CompleteProduct(*row);
  // Moves only the base part out of the derived row. Nothing is lost, since ProductByIDRow adds no
  // members of its own.
  return std::optional<ProductRow>(std::move(*row));
}

CreateProductRow Queries::CreateProduct(const CreateProductParams& p) {
  // The argument order follows the column list of kCreateProduct, with the brand last. Several
  // neighbours share a type, so a swap of the two prices would compile unnoticed.
  return database::Scan<CreateProductRow>(db_.QueryRow(
      kCreateProduct, p.code, p.name, p.description, p.category_id, p.unit_id, p.purchase_price,
      p.selling_price, p.min_stock, p.is_active, p.is_featured, p.image, p.brand_id));
}

int64_t Queries::UpdateProduct(const UpdateProductParams& p) {
  // The order differs from CreateProduct: the id leads, and the code comes after the image as $12.
  return db_.Exec(kUpdateProduct, p.id, p.name, p.description, p.category_id, p.unit_id,
                  p.purchase_price, p.selling_price, p.min_stock, p.is_active, p.is_featured,
                  p.image, p.code, p.brand_id);
}

int64_t Queries::SoftDeleteProduct(int64_t id) { return db_.Exec(kSoftDeleteProduct, id); }

// ---- unit configurations ----

std::vector<ProductUnitRow> Queries::ListProductUnits(int64_t product_id,
                                                      std::optional<bool> active) {
  // The shared select already joins the unit, so the list and the single read both fill unit_name
  // and unit_symbol.
  std::string sql(kProductUnitColumns);
  sql += kListProductUnitsWhere;
  return database::ScanAll<ProductUnitRow>(db_.Query(sql, product_id, active));
}

std::optional<ProductUnitRow> Queries::GetProductUnitByID(int64_t id) {
  std::string sql(kProductUnitColumns);
  sql += kGetProductUnitWhere;
  return database::ScanFirst<ProductUnitRow>(db_.Query(sql, id));
}

int64_t Queries::CreateProductUnit(const CreateProductUnitParams& p) {
  return db_
      .QueryRow(kCreateProductUnit, p.product_id, p.unit_id, p.conversion_factor, p.selling_price,
                p.min_purchase, p.is_base, p.is_active)
      .Int64(0);
}

int64_t Queries::UpdateProductUnit(const UpdateProductUnitParams& p) {
  // An empty selling_price is written as null and so removes the configuration's own price.
  return db_.Exec(kUpdateProductUnit, p.id, p.unit_id, p.conversion_factor, p.selling_price,
                  p.min_purchase, p.is_base, p.is_active);
}

int64_t Queries::DeleteProductUnit(int64_t id) { return db_.Exec(kDeleteProductUnit, id); }

// Writes no mark itself: keep_id is only left out of the clearing, so its own is_base must be set
// by another statement.
int64_t Queries::ClearProductBaseUnit(int64_t product_id, int64_t keep_id) {
  return db_.Exec(kClearProductBaseUnit, product_id, keep_id);
}

// ---- barcodes ----

std::vector<ProductBarcode> Queries::ListProductBarcodes(int64_t product_id) {
  return database::ScanAll<ProductBarcode>(db_.Query(kListProductBarcodes, product_id));
}

std::optional<ProductBarcode> Queries::GetProductBarcodeByID(int64_t id) {
  return database::ScanFirst<ProductBarcode>(db_.Query(kGetProductBarcodeByID, id));
}

ProductBarcode Queries::CreateProductBarcode(const CreateProductBarcodeParams& p) {
  // An empty product_unit_id is stored as null, which is what makes the barcode apply to the
  // product as a whole.
  return database::Scan<ProductBarcode>(db_.QueryRow(kCreateProductBarcode, p.product_id,
                                                     p.product_unit_id, p.barcode, p.is_primary));
}

int64_t Queries::DeleteProductBarcode(int64_t id) { return db_.Exec(kDeleteProductBarcode, id); }

// As with the base unit, the kept barcode is left as it is and not made primary here.
int64_t Queries::ClearProductPrimaryBarcode(int64_t product_id, int64_t keep_id) {
  return db_.Exec(kClearProductPrimaryBarcode, product_id, keep_id);
}

// The barcode is compared exactly as given, so trimming is up to the caller. An empty result
// covers both an unknown code and one whose product is deleted.
std::optional<BarcodeLookupRow> Queries::LookupProductByBarcode(const std::string& barcode) {
  return database::ScanFirst<BarcodeLookupRow>(db_.Query(kLookupProductByBarcode, barcode));
}

}  // namespace catalog

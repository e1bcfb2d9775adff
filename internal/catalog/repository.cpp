/*
 * Gives the service its stored catalogue data by running the named queries and turning their raw
 * results into values or catalogue errors. An empty optional or a zero row count becomes
 * ErrNotFound, and constraint violations that a write expects become the error named beside that
 * write. Most methods use q_, which is bound to the pool. Changes that may move a base or primary
 * flag go through InTx instead, so that clearing the old flag and writing the new row share one
 * transaction.
 */
#include "internal/catalog/errors.hpp"
#include "internal/catalog/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"

namespace catalog {
namespace {

// Runs fn; a server error with the SQLSTATE becomes the catalogue error.
template <class F>
auto MapCode(std::string_view sqlstate, const errors::Kind& kind, F&& fn) -> decltype(fn()) {
  // The return type is that of fn, so the same wrapper serves row counts, rows and the transaction
  // blocks that return nothing.
  try {
    return fn();
  } catch (const std::exception& e) {
    if (database::HasCode(e, sqlstate)) throw errors::New(kind);
    // The bare throw keeps the original exception, so an ErrNotFound raised inside fn, as in
    // UpdateProductUnit, reaches the caller unchanged.
    throw;
  }
}

// Unwraps a single-row read: an empty optional means no such row and raises ErrNotFound, otherwise
// the row is moved out.
template <class T>
T Found(std::optional<T> v) {
  if (!v) throw errors::New(ErrNotFound);
  return std::move(*v);
}

// Takes the affected-row count of an update or delete. Zero means that no row matched, which would
// otherwise look like success.
void Changed(int64_t rows) {
  if (rows == 0) throw errors::New(ErrNotFound);
}

// The queries read nullopt as no filter, so an empty search text must not reach them as a value.
std::optional<std::string> NonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// False becomes nullopt, which lists active and inactive rows alike; there is no way here to ask
// for inactive rows only.
std::optional<bool> OnlyActive(bool only_active) {
  if (!only_active) return std::nullopt;
  return true;
}

}  // namespace

// The parameter has been moved from by the time q_ is built, so q_ binds to *pool_. Members are
// initialised in declaration order, so pool_ must stay declared before q_, and the pool must not
// be null.
Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)), q_(*pool_) {}

// Hands work a Queries bound to the transaction. Work must use that object, since a call on q_
// would run on the pool, outside the transaction.
void Repository::InTx(const std::function<void(Queries&)>& work) {
  pool_->WithTx([&](database::Tx& tx) {
    Queries q(tx);
    work(q);
  });
}

// ---- categories ----

CategoryRow Repository::CategoryByID(int64_t id) { return Found(q_.GetCategoryByID(id)); }

// The row exclude_id is left out of the count, so an update does not collide with itself; a create
// passes 0.
bool Repository::CategoryNameExists(const std::string& name, int64_t exclude_id) {
  return q_.CountCategoriesByName(name, exclude_id) > 0;
}

int64_t Repository::CreateCategory(const CreateCategoryParams& p) { return q_.CreateCategory(p); }

void Repository::UpdateCategory(const UpdateCategoryParams& p) { Changed(q_.UpdateCategory(p)); }

void Repository::DeleteCategory(int64_t id) {
  // MapCode sits inside Changed: a category still referenced gives ErrInUse, while an unknown id
  // deletes zero rows and gives ErrNotFound.
  Changed(MapCode(database::kForeignKeyViolation, ErrInUse, [&] { return q_.DeleteCategory(id); }));
}

PageOf<CategoryRow> Repository::ListCategories(const CatalogFilter& f) {
  PageOf<CategoryRow> out;
  auto search = NonEmpty(f.search);
  // Count and list take the same filter, so total covers the matches of all pages and not just the
  // rows returned.
  out.total = q_.CountCategories(OnlyActive(f.only_active), search);
  out.rows = q_.ListCategories(OnlyActive(f.only_active), search, f.per_page,
                               paging::Offset(f.page, f.per_page));
  return out;
}

// ---- units ----

UnitRow Repository::UnitByID(int64_t id) { return Found(q_.GetUnitByID(id)); }

bool Repository::UnitNameExists(const std::string& name, int64_t exclude_id) {
  return q_.CountUnitsByName(name, exclude_id) > 0;
}

int64_t Repository::CreateUnit(const CreateUnitParams& p) { return q_.CreateUnit(p); }

void Repository::UpdateUnit(const UpdateUnitParams& p) { Changed(q_.UpdateUnit(p)); }

void Repository::DeleteUnit(int64_t id) {
  Changed(MapCode(database::kForeignKeyViolation, ErrInUse, [&] { return q_.DeleteUnit(id); }));
}

PageOf<UnitRow> Repository::ListUnits(const CatalogFilter& f) {
  PageOf<UnitRow> out;
  auto search = NonEmpty(f.search);
  // The unit queries take no active flag, so f.only_active has no effect on this list.
  out.total = q_.CountUnits(search);
  out.rows = q_.ListUnits(search, f.per_page, paging::Offset(f.page, f.per_page));
  return out;
}

// ---- brands ----

Brand Repository::BrandByID(int64_t id) { return Found(q_.GetBrandByID(id)); }

bool Repository::BrandNameExists(const std::string& name, int64_t exclude_id) {
  return q_.CountBrandsByName(name, exclude_id) > 0;
}

Brand Repository::CreateBrand(const CreateBrandParams& p) {
  // Covers the writer who takes the name between the service's BrandNameExists check and this
  // insert; the unique violation then gives the same ErrNameExists.
  return MapCode(database::kUniqueViolation, ErrNameExists, [&] { return q_.CreateBrand(p); });
}

void Repository::UpdateBrand(const UpdateBrandParams& p) {
  Changed(MapCode(database::kUniqueViolation, ErrNameExists, [&] { return q_.UpdateBrand(p); }));
}

void Repository::DeleteBrand(int64_t id) {
  // Refuses before any delete is tried. The mapped foreign key violation below still covers a
  // reference that appears after this count.
  if (q_.CountProductsByBrand(id) > 0) throw errors::New(ErrInUse);
  Changed(MapCode(database::kForeignKeyViolation, ErrInUse, [&] { return q_.DeleteBrand(id); }));
}

std::vector<Brand> Repository::ListBrands(bool only_active) {
  return q_.ListBrands(OnlyActive(only_active));
}

// ---- products ----

PageOf<ProductRow> Repository::ListProducts(const ProductFilter& f) {
  ProductListParams p;
  p.search = NonEmpty(f.search);
  p.is_active = f.is_active;
  p.category_id = f.category_id;
  p.brand_id = f.brand_id;
  // An absent flag and an explicit false mean the same here: no stock filter.
  p.in_stock = f.in_stock.value_or(false);
  // Sort texts from the request are parsed to enum values, so the raw text does not travel on to
  // the queries.
  p.sort_key = ParseProductSortKey(f.sort_by);
  // Only the exact text "desc" sorts downwards; "DESC", an empty text or anything else leaves the
  // order ascending.
  p.sort_desc = f.sort_dir == "desc";
  p.storefront = ParseStorefrontOrder(f.sort);
  p.limit = f.per_page;
  p.offset = paging::Offset(f.page, f.per_page);
  PageOf<ProductRow> out;
  out.total = q_.CountProducts(p);
  out.rows = q_.ListProducts(p);
  return out;
}

ProductRow Repository::ProductByID(int64_t id) { return Found(q_.GetProductByID(id)); }

CreateProductRow Repository::CreateProduct(const CreateProductParams& p) {
  return MapCode(database::kUniqueViolation, ErrCodeExists, [&] { return q_.CreateProduct(p); });
}

void Repository::UpdateProduct(const UpdateProductParams& p) {
  Changed(MapCode(database::kUniqueViolation, ErrCodeExists, [&] { return q_.UpdateProduct(p); }));
}

void Repository::DeleteProduct(int64_t id) { Changed(q_.SoftDeleteProduct(id)); }

// ---- unit configurations ----

std::vector<ProductUnitRow> Repository::ListProductUnits(int64_t product_id, bool only_active) {
  return q_.ListProductUnits(product_id, OnlyActive(only_active));
}

ProductUnitRow Repository::ProductUnitByID(int64_t id) { return Found(q_.GetProductUnitByID(id)); }

// The base switch: clearing the former base locks its row, and the partial
// unique index on the base flag refuses the later of two racing switches.
int64_t Repository::CreateProductUnit(const CreateProductUnitParams& p) {
  // Declared outside because the transaction callback returns nothing; the lambda fills it by
  // reference.
  int64_t id = 0;
  MapCode(database::kUniqueViolation, ErrUnitConfigured, [&] {
    InTx([&](Queries& q) {
      // Must come before the insert, or the unique index would refuse a second base row. The new
      // row has no id yet, so 0 is passed as the one to keep.
      if (p.is_base) q.ClearProductBaseUnit(p.product_id, 0);
      id = q.CreateProductUnit(p);
    });
  });
  return id;
}

void Repository::UpdateProductUnit(const UpdateProductUnitParams& p) {
  MapCode(database::kUniqueViolation, ErrUnitConfigured, [&] {
    InTx([&](Queries& q) {
      if (p.is_base) {
        // The product is taken from the stored row. An unknown id raises ErrNotFound here, before
        // any base flag is cleared.
        ProductUnitRow current = Found(q.GetProductUnitByID(p.id));
        q.ClearProductBaseUnit(current.product_id, p.id);
      }
      // Checked inside the callback, so a zero count leaves it by exception rather than letting it
      // finish normally with the former base cleared.
      Changed(q.UpdateProductUnit(p));
    });
  });
}

void Repository::DeleteProductUnit(int64_t id) {
  Changed(
      MapCode(database::kForeignKeyViolation, ErrInUse, [&] { return q_.DeleteProductUnit(id); }));
}

// ---- barcodes ----

std::vector<ProductBarcode> Repository::ListProductBarcodes(int64_t product_id) {
  return q_.ListProductBarcodes(product_id);
}

ProductBarcode Repository::ProductBarcodeByID(int64_t id) {
  return Found(q_.GetProductBarcodeByID(id));
}

// The primary switch works like the base switch: the partial unique index on
// the primary flag is the final guard.
ProductBarcode Repository::CreateProductBarcode(const CreateProductBarcodeParams& p) {
  ProductBarcode out;
  MapCode(database::kUniqueViolation, ErrBarcodeExists, [&] {
    InTx([&](Queries& q) {
      // The same order as for units: the old primary flag is cleared first, then the new barcode
      // is inserted.
      if (p.is_primary) q.ClearProductPrimaryBarcode(p.product_id, 0);
      out = q.CreateProductBarcode(p);
    });
  });
  return out;
}

void Repository::DeleteProductBarcode(int64_t id) { Changed(q_.DeleteProductBarcode(id)); }

BarcodeLookupRow Repository::LookupProductByBarcode(const std::string& barcode) {
  return Found(q_.LookupProductByBarcode(barcode));
}

}  // namespace catalog

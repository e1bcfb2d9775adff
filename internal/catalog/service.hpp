#pragma once
// The catalogue's rules: categories, units and brands, products with their
// generated codes, unit configurations and barcodes. Built once at start; it
// holds no mutable state and serves all requests concurrently. Failures are
// thrown as errors::Error (the kinds of errors.hpp, or a plain text such as
// "name is required"), never as HTTP statuses.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/catalog/model.hpp"
#include "internal/catalog/views.hpp"
#include "internal/catalog/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}

namespace catalog {

// Page sizes of the lists: 20 rows unless asked, at most 100, products 1000.
inline constexpr int64_t kDefaultPerPage = 20;
inline constexpr int64_t kMaxPerPage = 100;
inline constexpr int64_t kMaxProductsPerPage = 1000;

// The document-number port: the next counter of a key in a bucket day, drawn
// inside the given transaction, or on a statement of its own without one.
class Seq {
 public:
  virtual ~Seq() = default;
  virtual int64_t Sequence(std::string_view key, date::year_month_day bucket,
                           database::DBTX* tx) = 0;
};

// The shared counter (pkg/seq) over a pool, for the composition root and tests.
std::shared_ptr<Seq> NewPoolSeq(std::shared_ptr<database::DBTX> pool);
// A port over any counter function, e.g. the composition root's adapter.
using SeqFunc =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;
std::shared_ptr<Seq> SeqFrom(SeqFunc fn);

// Whether the caller may see cost figures (inventory.cost.view); false when anonymous.
bool CanSeeCost(const auth::User* caller);

// The column order as the list may use it: the trimmed, lower-cased key when it
// is a known key (purchase_price only for a caller who may see cost), else
// empty; the direction "desc" or "asc".
struct ProductSort {
  std::string key;
  std::string dir;
};
ProductSort NormalizeProductSort(std::string_view sort_by, std::string_view sort_dir,
                                 bool can_see_cost);

template <class T>
struct ListResult {
  std::vector<T> items;
  int64_t total = 0;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, std::shared_ptr<Seq> seq, timeutil::BusinessClock clock);

  // Categories.
  ListResult<CategoryView> ListCategories(int64_t page, int64_t per_page, const std::string& search,
                                          bool only_active) const;
  CategoryView GetCategory(int64_t id) const;
  CategoryView CreateCategory(const std::string& name,
                              const std::optional<std::string>& description, bool is_active) const;
  CategoryView UpdateCategory(int64_t id, const std::string& name,
                              const std::optional<std::string>& description, bool is_active) const;
  void DeleteCategory(int64_t id) const;

  // Units.
  ListResult<UnitView> ListUnits(int64_t page, int64_t per_page, const std::string& search,
                                 bool only_active) const;
  UnitView CreateUnit(const std::string& name, const std::string& symbol,
                      const std::string& description) const;
  UnitView UpdateUnit(int64_t id, const std::string& name, const std::string& symbol,
                      const std::string& description) const;
  void DeleteUnit(int64_t id) const;

  // Brands.
  std::vector<BrandView> ListBrands(bool only_active) const;
  BrandView GetBrand(int64_t id) const;
  BrandView CreateBrand(const std::string& name, const std::string& description,
                        bool is_active) const;
  BrandView UpdateBrand(int64_t id, const std::string& name, const std::string& description,
                        bool is_active) const;
  void DeleteBrand(int64_t id) const;

  // Products. The caller (nullptr when anonymous) decides cost visibility.
  ListResult<ProductView> ListProducts(const auth::User* caller, ProductFilter filter) const;
  ProductView GetProduct(const auth::User* caller, int64_t id) const;
  ProductView CreateProduct(const auth::User* caller, const ProductInput& in) const;
  ProductView UpdateProduct(const auth::User* caller, int64_t id, const ProductInput& in) const;
  void DeleteProduct(int64_t id) const;

  // Unit configurations.
  std::vector<ProductUnitView> ListProductUnits(int64_t product_id, bool only_active) const;
  ProductUnitView CreateProductUnit(int64_t product_id, const ProductUnitInput& in) const;
  ProductUnitView UpdateProductUnit(int64_t product_id, int64_t config_id,
                                    const ProductUnitInput& in) const;
  void DeleteProductUnit(int64_t product_id, int64_t config_id) const;

  // Barcodes.
  std::vector<ProductBarcodeView> ListProductBarcodes(int64_t product_id) const;
  ProductBarcodeView CreateProductBarcode(int64_t product_id, std::optional<int64_t> config_id,
                                          const std::string& barcode, bool is_primary) const;
  void DeleteProductBarcode(int64_t product_id, int64_t barcode_id) const;
  BarcodeLookupView LookupBarcode(const std::string& barcode) const;

  // A new product code for a category name: prefix, today's date in the
  // business zone and the day's counter of that prefix ("AIR-20240501-001").
  std::string NextProductCode(std::string_view category_name) const;

 private:
  // Takes the row by value: its strings move into the view.
  ProductView View(const auth::User* caller, ProductRow row) const;
  std::optional<int64_t> ResolveBrand(std::optional<int64_t> brand_id) const;
  void ValidateUnitConfig(const ProductUnitInput& in) const;
  ProductUnitView GetProductUnit(int64_t config_id) const;

  std::shared_ptr<Store> store_;
  std::shared_ptr<Seq> seq_;
  timeutil::BusinessClock clock_;
};

}  // namespace catalog

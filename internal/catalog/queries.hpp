#pragma once
// The named queries of the catalogue over one database handle (the pool or a
// transaction). Every SQL text is a constant of queries.cpp; request values
// only ever travel as bound parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/catalog/model.hpp"

namespace database {
class DBTX;
}

namespace catalog {

// Which column order the product list uses; parsed from fixed texts only.
enum class ProductSortKey {
  kNone,
  kCode,
  kName,
  kStock,
  kCreatedAt,
  kSellingPrice,
  kPurchasePrice
};
enum class StorefrontOrder { kNone, kName, kPriceAsc, kPriceDesc, kNewest, kPopularity };

ProductSortKey ParseProductSortKey(std::string_view key);     // exact lower-case key
StorefrontOrder ParseStorefrontOrder(std::string_view sort);  // exact text

struct ProductListParams {
  std::optional<std::string> search;  // nullopt: no filter
  std::optional<bool> is_active;
  std::optional<int64_t> category_id;
  std::optional<int64_t> brand_id;
  bool in_stock = false;
  ProductSortKey sort_key = ProductSortKey::kNone;
  bool sort_desc = false;
  StorefrontOrder storefront = StorefrontOrder::kNone;
  int64_t limit = 20;
  int64_t offset = 0;
};

class Queries {
 public:
  explicit Queries(database::DBTX& db) : db_(db) {}

  // Categories. A null active flag or search means no filter.
  int64_t CountCategories(std::optional<bool> active, const std::optional<std::string>& search);
  std::vector<CategoryRow> ListCategories(std::optional<bool> active,
                                          const std::optional<std::string>& search, int64_t limit,
                                          int64_t offset);
  int64_t CountCategoriesByName(const std::string& name, int64_t exclude_id);
  std::optional<CategoryRow> GetCategoryByID(int64_t id);
  int64_t CreateCategory(const CreateCategoryParams& p);
  int64_t UpdateCategory(const UpdateCategoryParams& p);
  int64_t DeleteCategory(int64_t id);

  // Units.
  int64_t CountUnits(const std::optional<std::string>& search);
  std::vector<UnitRow> ListUnits(const std::optional<std::string>& search, int64_t limit,
                                 int64_t offset);
  int64_t CountUnitsByName(const std::string& name, int64_t exclude_id);
  std::optional<UnitRow> GetUnitByID(int64_t id);
  int64_t CreateUnit(const CreateUnitParams& p);
  int64_t UpdateUnit(const UpdateUnitParams& p);
  int64_t DeleteUnit(int64_t id);

  // Brands; names compared without letter case.
  int64_t CountBrandsByName(const std::string& name, int64_t exclude_id);
  std::optional<Brand> GetBrandByID(int64_t id);
  std::vector<Brand> ListBrands(std::optional<bool> active);
  Brand CreateBrand(const CreateBrandParams& p);
  int64_t UpdateBrand(const UpdateBrandParams& p);
  int64_t DeleteBrand(int64_t id);
  int64_t CountProductsByBrand(int64_t brand_id);

  // Products (live rows only).
  int64_t CountProducts(const ProductListParams& p);
  std::vector<ProductRow> ListProducts(const ProductListParams& p);
  std::optional<ProductRow> GetProductByID(int64_t id);
  CreateProductRow CreateProduct(const CreateProductParams& p);
  int64_t UpdateProduct(const UpdateProductParams& p);
  int64_t SoftDeleteProduct(int64_t id);

  // Unit configurations. A null active flag lists every row.
  std::vector<ProductUnitRow> ListProductUnits(int64_t product_id, std::optional<bool> active);
  std::optional<ProductUnitRow> GetProductUnitByID(int64_t id);
  int64_t CreateProductUnit(const CreateProductUnitParams& p);
  int64_t UpdateProductUnit(const UpdateProductUnitParams& p);
  int64_t DeleteProductUnit(int64_t id);
  int64_t ClearProductBaseUnit(int64_t product_id, int64_t keep_id);

  // Barcodes.
  std::vector<ProductBarcode> ListProductBarcodes(int64_t product_id);
  std::optional<ProductBarcode> GetProductBarcodeByID(int64_t id);
  ProductBarcode CreateProductBarcode(const CreateProductBarcodeParams& p);
  int64_t DeleteProductBarcode(int64_t id);
  int64_t ClearProductPrimaryBarcode(int64_t product_id, int64_t keep_id);
  std::optional<BarcodeLookupRow> LookupProductByBarcode(const std::string& barcode);

 private:
  database::DBTX& db_;
};

}  // namespace catalog

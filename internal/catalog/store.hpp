#pragma once
// The data access the catalogue service needs, and the repository over the
// pool that implements it. Reads that find nothing, and writes that change
// nothing, throw ErrNotFound; unique and foreign-key violations become the
// catalogue's named errors where the operation says so; every other database
// error passes through unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/catalog/model.hpp"
#include "internal/catalog/queries.hpp"

namespace database {
class Pool;
}

namespace catalog {

class Store {
 public:
  virtual ~Store() = default;

  virtual Brand BrandByID(int64_t id) = 0;
  virtual bool BrandNameExists(const std::string& name, int64_t exclude_id) = 0;
  virtual CategoryRow CategoryByID(int64_t id) = 0;
  virtual bool CategoryNameExists(const std::string& name, int64_t exclude_id) = 0;
  virtual Brand CreateBrand(const CreateBrandParams& p) = 0;
  virtual int64_t CreateCategory(const CreateCategoryParams& p) = 0;
  virtual CreateProductRow CreateProduct(const CreateProductParams& p) = 0;
  // Clears the product's former primary first when the new one is primary.
  virtual ProductBarcode CreateProductBarcode(const CreateProductBarcodeParams& p) = 0;
  // Clears the product's former base first when the new one is base.
  virtual int64_t CreateProductUnit(const CreateProductUnitParams& p) = 0;
  virtual int64_t CreateUnit(const CreateUnitParams& p) = 0;
  virtual void DeleteBrand(int64_t id) = 0;
  virtual void DeleteCategory(int64_t id) = 0;
  // Stamps deleted_at on the live row.
  virtual void DeleteProduct(int64_t id) = 0;
  virtual void DeleteProductBarcode(int64_t id) = 0;
  virtual void DeleteProductUnit(int64_t id) = 0;
  virtual void DeleteUnit(int64_t id) = 0;
  virtual std::vector<Brand> ListBrands(bool only_active) = 0;
  virtual PageOf<CategoryRow> ListCategories(const CatalogFilter& f) = 0;
  virtual std::vector<ProductBarcode> ListProductBarcodes(int64_t product_id) = 0;
  virtual std::vector<ProductUnitRow> ListProductUnits(int64_t product_id, bool only_active) = 0;
  virtual PageOf<ProductRow> ListProducts(const ProductFilter& f) = 0;
  virtual PageOf<UnitRow> ListUnits(const CatalogFilter& f) = 0;
  virtual BarcodeLookupRow LookupProductByBarcode(const std::string& barcode) = 0;
  virtual ProductBarcode ProductBarcodeByID(int64_t id) = 0;
  // Live products only.
  virtual ProductRow ProductByID(int64_t id) = 0;
  virtual ProductUnitRow ProductUnitByID(int64_t id) = 0;
  virtual UnitRow UnitByID(int64_t id) = 0;
  virtual bool UnitNameExists(const std::string& name, int64_t exclude_id) = 0;
  virtual void UpdateBrand(const UpdateBrandParams& p) = 0;
  virtual void UpdateCategory(const UpdateCategoryParams& p) = 0;
  virtual void UpdateProduct(const UpdateProductParams& p) = 0;
  // Clears the product's other base row first when this one becomes base.
  virtual void UpdateProductUnit(const UpdateProductUnitParams& p) = 0;
  virtual void UpdateUnit(const UpdateUnitParams& p) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  Brand BrandByID(int64_t id) override;
  bool BrandNameExists(const std::string& name, int64_t exclude_id) override;
  CategoryRow CategoryByID(int64_t id) override;
  bool CategoryNameExists(const std::string& name, int64_t exclude_id) override;
  Brand CreateBrand(const CreateBrandParams& p) override;
  int64_t CreateCategory(const CreateCategoryParams& p) override;
  CreateProductRow CreateProduct(const CreateProductParams& p) override;
  ProductBarcode CreateProductBarcode(const CreateProductBarcodeParams& p) override;
  int64_t CreateProductUnit(const CreateProductUnitParams& p) override;
  int64_t CreateUnit(const CreateUnitParams& p) override;
  void DeleteBrand(int64_t id) override;
  void DeleteCategory(int64_t id) override;
  void DeleteProduct(int64_t id) override;
  void DeleteProductBarcode(int64_t id) override;
  void DeleteProductUnit(int64_t id) override;
  void DeleteUnit(int64_t id) override;
  std::vector<Brand> ListBrands(bool only_active) override;
  PageOf<CategoryRow> ListCategories(const CatalogFilter& f) override;
  std::vector<ProductBarcode> ListProductBarcodes(int64_t product_id) override;
  std::vector<ProductUnitRow> ListProductUnits(int64_t product_id, bool only_active) override;
  PageOf<ProductRow> ListProducts(const ProductFilter& f) override;
  PageOf<UnitRow> ListUnits(const CatalogFilter& f) override;
  BarcodeLookupRow LookupProductByBarcode(const std::string& barcode) override;
  ProductBarcode ProductBarcodeByID(int64_t id) override;
  ProductRow ProductByID(int64_t id) override;
  ProductUnitRow ProductUnitByID(int64_t id) override;
  UnitRow UnitByID(int64_t id) override;
  bool UnitNameExists(const std::string& name, int64_t exclude_id) override;
  void UpdateBrand(const UpdateBrandParams& p) override;
  void UpdateCategory(const UpdateCategoryParams& p) override;
  void UpdateProduct(const UpdateProductParams& p) override;
  void UpdateProductUnit(const UpdateProductUnitParams& p) override;
  void UpdateUnit(const UpdateUnitParams& p) override;

 private:
  // Runs the work in one read-committed transaction; an exception rolls it
  // back and passes on unchanged, otherwise it commits.
  void InTx(const std::function<void(Queries&)>& work);

  std::shared_ptr<database::Pool> pool_;
  Queries q_;
};

}  // namespace catalog

// Unit configurations and barcodes of a product, and the public barcode lookup.
#include "internal/catalog/errors.hpp"
#include "internal/catalog/service.hpp"
#include "internal/catalog/text.hpp"

namespace catalog {
namespace {

const Decimal kOne = Decimal::FromInt(1);
// Places kept by the factor and minimum-purchase columns.
constexpr int32_t kUnitPlaces = 4;

// The stored form of an entered configuration, for a new row or a changed one:
// factors kept to four places, the price to two.
template <class Params>
void FillUnitConfig(Params& p, const ProductUnitInput& in) {
  // The unit id is copied unchanged, so ValidateUnitConfig must have accepted the input first;
  // both callers run it just before this.
  p.unit_id = in.unit_id;
  p.conversion_factor = in.conversion_factor.Round(kUnitPlaces);
  // Without an entered price the member keeps its empty default, so an update built on fresh
  // parameters carries no price rather than the previous one. An entered 12.345 is cut to two
  // places here, while the factor keeps four.
  if (in.selling_price) p.selling_price = in.selling_price->Round(2);
  p.min_purchase = in.min_purchase.Round(kUnitPlaces);
  p.is_base = in.is_base;
  p.is_active = in.is_active;
}

}  // namespace

// Throws at the first rule that fails and returns nothing otherwise, so callers run it before any
// write. The unit comes first, then the factor, the minimum purchase and the price.
void Service::ValidateUnitConfig(const ProductUnitInput& in) const {
  if (in.unit_id == 0) throw errors::New(ErrUnitRequired);
  try {
    // Only the existence of the unit matters; the row read is dropped.
    store_->UnitByID(in.unit_id);
  } catch (const errors::Error& e) {
    // An unknown unit gives the same error as a missing one. Other failures, such as a lost
    // connection, pass through unchanged.
    if (errors::Is(e, ErrNotFound)) throw errors::New(ErrUnitRequired);
    throw;
  }
  // Judged as stored: the columns keep four places.
  if (!in.conversion_factor.Round(kUnitPlaces).IsPositive()) {
    // An entered factor of 0.00004 is positive but rounds to 0.0000, so it ends here with zero and
    // the negatives.
    throw errors::New(ErrInvalidConversionFactor);
  }
  // The base unit is what the other factors are measured against, so its own must be exactly 1.
  // The entered value is compared, not the rounded one: 1.00004 is refused for a base unit.
  if (in.is_base && in.conversion_factor != kOne) throw errors::New(ErrBaseUnitFactor);
  if (!in.min_purchase.Round(kUnitPlaces).IsPositive()) throw errors::New(ErrInvalidMinPurchase);
  // A price is optional and may be zero. The sign is tested before rounding, so -0.001 is refused
  // too.
  if (in.selling_price && in.selling_price->IsNegative()) {
    throw errors::New(ErrNegativeSellingPrice);
  }
}

ProductUnitView Service::GetProductUnit(int64_t config_id) const {
  return ViewOf(store_->ProductUnitByID(config_id));
}

std::vector<ProductUnitView> Service::ListProductUnits(int64_t product_id, bool only_active) const {
  // The product row is dropped; the read makes an unknown product an error instead of an empty
  // list.
  store_->ProductByID(product_id);
  std::vector<ProductUnitView> out;
  for (const auto& r : store_->ListProductUnits(product_id, only_active)) {
    out.push_back(ViewOf(r));
  }
  return out;
}

// Checks the product, then the configuration, and only then writes. The answer is read back by id
// because the view also shows the unit's name and symbol, which the parameters lack.
ProductUnitView Service::CreateProductUnit(int64_t product_id, const ProductUnitInput& in) const {
  store_->ProductByID(product_id);
  ValidateUnitConfig(in);
  CreateProductUnitParams p;
  p.product_id = product_id;
  FillUnitConfig(p, in);
  int64_t id = store_->CreateProductUnit(p);
  return GetProductUnit(id);
}

ProductUnitView Service::UpdateProductUnit(int64_t product_id, int64_t config_id,
                                           const ProductUnitInput& in) const {
  // The product itself is not read: configurations of a deleted product can
  // still be changed.
  ProductUnitRow current = store_->ProductUnitByID(config_id);
  // Both ids come from the caller, so a configuration may only be changed under the product that
  // owns it.
  if (current.product_id != product_id) throw errors::New(ErrUnitNotOfProduct);
  ValidateUnitConfig(in);
  UpdateProductUnitParams p;
  p.id = config_id;
  FillUnitConfig(p, in);
  store_->UpdateProductUnit(p);
  return GetProductUnit(config_id);
}

void Service::DeleteProductUnit(int64_t product_id, int64_t config_id) const {
  ProductUnitRow current = store_->ProductUnitByID(config_id);
  // Same ownership rule as in UpdateProductUnit, checked before the row is gone.
  if (current.product_id != product_id) throw errors::New(ErrUnitNotOfProduct);
  store_->DeleteProductUnit(config_id);
}

// ---- barcodes ----

std::vector<ProductBarcodeView> Service::ListProductBarcodes(int64_t product_id) const {
  store_->ProductByID(product_id);
  std::vector<ProductBarcodeView> out;
  for (const auto& b : store_->ListProductBarcodes(product_id)) out.push_back(ViewOf(b));
  return out;
}

ProductBarcodeView Service::CreateProductBarcode(int64_t product_id,
                                                 std::optional<int64_t> config_id,
                                                 const std::string& barcode,
                                                 bool is_primary) const {
  store_->ProductByID(product_id);
  // Trimmed here and in LookupBarcode alike, so a code entered with surrounding blanks is still
  // found.
  std::string code = TrimSpace(barcode);
  if (code.empty()) throw errors::New(ErrBarcodeRequired);
  std::optional<int64_t> scoped;
  // Both an absent id and 0 mean a barcode for the product as a whole. Any other id must name a
  // configuration of this same product.
  if (config_id && *config_id != 0) {
    ProductUnitRow config = store_->ProductUnitByID(*config_id);
    if (config.product_id != product_id) throw errors::New(ErrUnitNotOfProduct);
    scoped = config.id;
  }
  return ViewOf(store_->CreateProductBarcode({product_id, scoped, std::move(code), is_primary}));
}

void Service::DeleteProductBarcode(int64_t product_id, int64_t barcode_id) const {
  ProductBarcode current = store_->ProductBarcodeByID(barcode_id);
  // A barcode under another product is refused with the error kind also used for configurations.
  if (current.product_id != product_id) throw errors::New(ErrUnitNotOfProduct);
  store_->DeleteProductBarcode(barcode_id);
}

BarcodeLookupView Service::LookupBarcode(const std::string& barcode) const {
  std::string code = TrimSpace(barcode);
  if (code.empty()) throw errors::New(ErrBarcodeRequired);
  BarcodeLookupRow r = store_->LookupProductByBarcode(code);
  BarcodeLookupView v;
  v.barcode = r.barcode;
  v.product_id = r.product_id;
  v.product_code = r.product_code;
  v.product_name = r.product_name;
  v.is_active = r.is_active;
  v.selling_price = r.selling_price;
  // A barcode without a configuration has neither id, and product_unit then stays unset: the
  // caller gets the product's own price only.
  if (r.product_unit_id && r.unit_id) {
    // The values are positional and must follow the member order of ProductUnitView. The unit
    // price alone stays optional, so a configuration without its own price can be told from one
    // priced at zero.
    v.product_unit = ProductUnitView{*r.product_unit_id,
                                     r.product_id,
                                     *r.unit_id,
                                     r.unit_name.value_or(""),
                                     r.unit_symbol.value_or(""),
                                     r.conversion_factor.value_or(Decimal()),
                                     r.unit_selling_price,
                                     r.min_purchase.value_or(Decimal()),
                                     r.is_base.value_or(false),
                                     r.unit_is_active.value_or(false)};
  }
  return v;
}

}  // namespace catalog

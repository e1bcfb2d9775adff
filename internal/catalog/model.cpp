/*
 * Copies stored rows into the views, with overloads of ViewOf chosen by row type. The views are
 * filled by position, so the order of values must follow the order of the view's fields.
 */
#include "internal/catalog/model.hpp"
#include "internal/catalog/views.hpp"

namespace catalog {

CategoryView ViewOf(const CategoryRow& r) { return {r.id, r.name, r.description, r.is_active}; }

// A unit without a symbol is shown with an empty string.
UnitView ViewOf(const UnitRow& r) { return {r.id, r.name, r.symbol.value_or(""), r.description}; }

BrandView ViewOf(const Brand& r) { return {r.id, r.name, r.description, r.is_active}; }

ProductUnitView ViewOf(const ProductUnitRow& r) {
  return {r.id,
          r.product_id,
          r.unit_id,
          r.unit_name,
          r.unit_symbol.value_or(""),
          r.conversion_factor,
          r.selling_price,
          r.min_purchase,
          r.is_base,
          r.is_active};
}

ProductBarcodeView ViewOf(const ProductBarcode& r) {
  return {r.id, r.product_id, r.product_unit_id, r.barcode, r.is_primary};
}

}  // namespace catalog

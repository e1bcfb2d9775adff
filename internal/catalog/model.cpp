#include "internal/catalog/model.hpp"

#include "internal/auth/model.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace catalog {
namespace {

boost::json::value Dec(const Decimal& d) { return boost::json::value(d.String()); }

template <class T>
boost::json::value Opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return boost::json::value(*v);
}

boost::json::value OptDec(const std::optional<Decimal>& v) {
  if (!v) return nullptr;
  return Dec(*v);
}

}  // namespace

boost::json::object ToJSON(const CategoryView& v) {
  boost::json::object o;
  o["id"] = v.id;
  o["name"] = v.name;
  o["description"] = v.description;
  o["is_active"] = v.is_active;
  return o;
}

boost::json::object ToJSON(const UnitView& v) {
  boost::json::object o;
  o["id"] = v.id;
  o["name"] = v.name;
  o["symbol"] = v.symbol;
  o["description"] = v.description;
  return o;
}

boost::json::object ToJSON(const BrandView& v) {
  boost::json::object o;
  o["id"] = v.id;
  o["name"] = v.name;
  o["description"] = v.description;
  o["is_active"] = v.is_active;
  return o;
}

boost::json::object ToJSON(const ProductView& v) {
  boost::json::object o;
  o["id"] = v.id;
  o["code"] = v.code;
  o["name"] = v.name;
  o["description"] = Opt(v.description);
  o["category_id"] = v.category_id;
  o["unit_id"] = v.unit_id;
  o["brand_id"] = Opt(v.brand_id);
  o["brand_name"] = Opt(v.brand_name);
  o["category"] = ToJSON(v.category);
  o["unit"] = ToJSON(v.unit);
  if (v.purchase_price) o["purchase_price"] = Dec(*v.purchase_price);
  o["selling_price"] = Dec(v.selling_price);
  o["min_stock"] = Dec(v.min_stock);
  o["total_stock"] = Dec(v.total_stock);
  o["is_active"] = v.is_active;
  o["is_featured"] = v.is_featured;
  o["image"] = Opt(v.image);
  if (v.image && !v.image->empty()) o["image_url"] = *v.image;
  // Reads never carry a deleted product.
  o["deleted_at"] = nullptr;
  o["created_at"] = jsonx::FormatTime(v.created_at);
  o["updated_at"] = jsonx::FormatTime(v.updated_at);
  return o;
}

boost::json::object ToJSON(const ProductUnitView& v) {
  boost::json::object o;
  o["id"] = v.id;
  o["product_id"] = v.product_id;
  o["unit_id"] = v.unit_id;
  o["unit_name"] = v.unit_name;
  o["unit_symbol"] = v.unit_symbol;
  o["conversion_factor"] = Dec(v.conversion_factor);
  o["selling_price"] = OptDec(v.selling_price);
  o["min_purchase"] = Dec(v.min_purchase);
  o["is_base"] = v.is_base;
  o["is_active"] = v.is_active;
  return o;
}

boost::json::object ToJSON(const ProductBarcodeView& v) {
  boost::json::object o;
  o["id"] = v.id;
  o["product_id"] = v.product_id;
  o["product_unit_id"] = Opt(v.product_unit_id);
  o["barcode"] = v.barcode;
  o["is_primary"] = v.is_primary;
  return o;
}

boost::json::object ToJSON(const BarcodeLookupView& v) {
  boost::json::object o;
  o["barcode"] = v.barcode;
  o["product_id"] = v.product_id;
  o["product_code"] = v.product_code;
  o["product_name"] = v.product_name;
  o["is_active"] = v.is_active;
  o["selling_price"] = Dec(v.selling_price);
  if (v.product_unit) {
    o["product_unit"] = ToJSON(*v.product_unit);
  } else {
    o["product_unit"] = nullptr;
  }
  return o;
}

CategoryView ViewOf(const CategoryRow& r) { return {r.id, r.name, r.description, r.is_active}; }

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

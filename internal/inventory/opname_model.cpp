/*
 * Builds the JSON form of a stock opname and its items, and formats opname numbers. OpnameJSON
 * nests one OpnameItemJSON object per item, in vector order, and each item's difference is worked
 * out during the call from its two quantities.
 */
#include "internal/inventory/opname_model.hpp"

#include <boost/json/array.hpp>

#include <cstdio>

#include "internal/inventory/json_support.hpp"

namespace inventory {
std::optional<decimal::Decimal> OpnameItem::Difference() const {
  // No physical quantity gives no difference, which is distinct from a count of zero: with 10 in
  // the system, a count of 8 gives -2 and a count of 0 gives -10.
  if (!physical_quantity) return std::nullopt;
  return *physical_quantity - system_quantity;
}

boost::json::object OpnameItemJSON(const OpnameItem& i) {
  boost::json::object o;
  o["id"] = i.id;
  o["stock_opname_id"] = i.stock_opname_id;
  o["product_id"] = i.product_id;
  o["system_quantity"] = i.system_quantity.String();
  o["physical_quantity"] = OptDecimal(i.physical_quantity);
  o["difference"] = OptDecimal(i.Difference());
  o["notes"] = OptString(i.notes);
  // Empty names leave their keys out altogether, unlike notes, whose key is written every time.
  if (!i.product_code.empty()) o["product_code"] = i.product_code;
  if (!i.product_name.empty()) o["product_name"] = i.product_name;
  if (!i.unit_symbol.empty()) o["unit_symbol"] = i.unit_symbol;
  return o;
}

boost::json::object OpnameJSON(const Opname& s) {
  boost::json::object o;
  o["id"] = s.id;
  o["opname_number"] = s.opname_number;
  o["warehouse_id"] = s.warehouse_id;
  o["opname_date"] = s.opname_date;
  o["status"] = s.status;
  o["notes"] = OptString(s.notes);
  o["created_by"] = OptInt(s.created_by);
  o["approved_by"] = OptInt(s.approved_by);
  o["deleted_at"] = nullptr;
  // With no items the key is absent rather than an empty array, so readers must not rely on it.
  if (!s.items.empty()) {
    boost::json::array items;
    items.reserve(s.items.size());
    for (const auto& i : s.items) items.push_back(OpnameItemJSON(i));
    o["items"] = std::move(items);
  }
  if (!s.warehouse_name.empty()) o["warehouse_name"] = s.warehouse_name;
  if (s.item_count != 0) o["item_count"] = s.item_count;
  return o;
}

std::string OpnameNumber(const std::string& yyyymmdd, int64_t counter) {
  char buf[32];
  // Four digits is a minimum width: 7 becomes 0007, while 12345 keeps its five digits.
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(counter));
  return "OPN-" + yyyymmdd + "-" + buf;
}

}  // namespace inventory

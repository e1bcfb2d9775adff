#include "internal/inventory/model.hpp"

#include <boost/json/array.hpp>
#include <cstdio>

#include "internal/auth/model.hpp"
#include "internal/inventory/json_support.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace inventory {
namespace {

[[noreturn]] void BadStored() { throw errors::Text("stored movement is not readable"); }

const boost::json::value& Member(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v) BadStored();
  return *v;
}

int64_t IntOf(const boost::json::value& v) {
  if (!v.is_int64()) {
    if (v.is_uint64()) return static_cast<int64_t>(v.as_uint64());
    BadStored();
  }
  return v.as_int64();
}

std::string StringOf(const boost::json::value& v) {
  if (!v.is_string()) BadStored();
  return std::string(v.as_string());
}

Decimal DecimalOf(const boost::json::value& v) {
  auto d = Decimal::TryParse(StringOf(v));
  if (!d) BadStored();
  return *d;
}

std::optional<std::string> OptStringOf(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  return StringOf(*v);
}

std::optional<int64_t> OptIntOf(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  return IntOf(*v);
}

}  // namespace

boost::json::object MovementJSON(const Movement& m) {
  boost::json::object o;
  o["id"] = m.id;
  o["movement_number"] = m.movement_number;
  o["product_id"] = m.product_id;
  o["warehouse_id"] = m.warehouse_id;
  o["movement_type"] = m.movement_type;
  o["quantity"] = m.quantity.String();
  o["quantity_before"] = m.quantity_before.String();
  o["quantity_after"] = m.quantity_after.String();
  o["reference_type"] = OptString(m.reference_type);
  o["reference_id"] = OptInt(m.reference_id);
  o["notes"] = OptString(m.notes);
  o["created_by"] = OptInt(m.created_by);
  o["deleted_at"] = nullptr;
  o["created_at"] = jsonx::FormatTime(m.created_at);
  if (!m.product_name.empty()) o["product_name"] = m.product_name;
  if (!m.product_code.empty()) o["product_code"] = m.product_code;
  if (!m.warehouse_name.empty()) o["warehouse_name"] = m.warehouse_name;
  if (!m.direction.empty()) o["direction"] = m.direction;
  return o;
}

Movement MovementFromJSON(const boost::json::value& v) {
  if (!v.is_object()) BadStored();
  const auto& o = v.as_object();
  Movement m;
  m.id = IntOf(Member(o, "id"));
  m.movement_number = StringOf(Member(o, "movement_number"));
  m.product_id = IntOf(Member(o, "product_id"));
  m.warehouse_id = IntOf(Member(o, "warehouse_id"));
  m.movement_type = StringOf(Member(o, "movement_type"));
  m.quantity = DecimalOf(Member(o, "quantity"));
  m.quantity_before = DecimalOf(Member(o, "quantity_before"));
  m.quantity_after = DecimalOf(Member(o, "quantity_after"));
  m.reference_type = OptStringOf(o, "reference_type");
  m.reference_id = OptIntOf(o, "reference_id");
  m.notes = OptStringOf(o, "notes");
  m.created_by = OptIntOf(o, "created_by");
  try {
    m.created_at = database::scan::ParseTimestamp(StringOf(Member(o, "created_at")));
  } catch (const errors::Error&) {
    BadStored();
  }
  return m;
}

std::string MovementNumber(const date::year_month_day& day, int64_t counter) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "SM-%04d%02u%02u-%04lld", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<long long>(counter));
  return buf;
}

boost::json::value StockInputJSON(const StockInput& in) {
  boost::json::object o;
  o["product_id"] = in.product_id;
  o["warehouse_id"] = in.warehouse_id;
  o["quantity"] = in.quantity.String();
  o["notes"] = OptString(in.notes);
  return o;
}

boost::json::object StockLineJSON(const StockLine& l) {
  boost::json::object o;
  o["product_id"] = l.product_id;
  o["product_code"] = l.product_code;
  o["product_name"] = l.product_name;
  o["category_name"] = l.category_name;
  o["unit_symbol"] = l.unit_symbol;
  o["quantity"] = l.quantity.String();
  o["min_stock"] = l.min_stock.String();
  o["is_active"] = l.is_active;
  o["reserved_quantity"] = l.reserved_quantity.String();
  o["is_low_stock"] = l.is_low_stock;
  if (l.show_cost) {
    o["purchase_price"] = l.purchase_price.String();
    o["hpp"] = l.purchase_price.String();
    o["value"] = (l.quantity * l.purchase_price).String();
  }
  if (!l.outlets.empty()) {
    boost::json::array outlets;
    outlets.reserve(l.outlets.size());
    for (const auto& ol : l.outlets) {
      boost::json::object x;
      x["warehouse_id"] = ol.warehouse_id;
      x["warehouse_name"] = ol.warehouse_name;
      x["quantity"] = ol.quantity.String();
      x["reserved_quantity"] = ol.reserved_quantity.String();
      outlets.push_back(std::move(x));
    }
    o["outlets"] = std::move(outlets);
  }
  return o;
}

boost::json::object StockSummaryJSON(const StockSummary& s) {
  boost::json::object o;
  o["total_products"] = s.total_products;
  o["total_qty"] = s.total_qty.String();
  if (s.total_value) o["total_value"] = s.total_value->String();
  o["low_stock"] = s.low_stock;
  return o;
}

boost::json::object MovementSummaryJSON(const MovementSummary& s) {
  boost::json::object o;
  o["total_in"] = s.total_in.String();
  o["total_out"] = s.total_out.String();
  o["total"] = s.total;
  return o;
}

}  // namespace inventory

/*
 * Rebuilds a stock movement from its stored JSON form and formats movement numbers. Small readers
 * each check the kind of one JSON value, and whatever they cannot accept ends in one shared error,
 * so a caller gets either a complete record or an exception. Names joined in for lists, the
 * direction and the deletion mark are not read back and keep their defaults.
 */
#include "internal/inventory/model.hpp"

#include <boost/json/object.hpp>
#include <cstdio>

#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"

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
    // Boost.JSON keeps signed and unsigned integers as separate kinds, and as_int64 throws its own
    // exception on an unsigned one.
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
  // Quantities must be JSON strings: "2.50" is parsed, while a bare 2.50 is refused by StringOf.
  auto d = Decimal::TryParse(StringOf(v));
  if (!d) BadStored();
  return *d;
}

std::optional<std::string> OptStringOf(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  // A missing key and an explicit null both give an empty optional, but a present value of the
  // wrong kind still throws.
  if (!v || v->is_null()) return std::nullopt;
  return StringOf(*v);
}

std::optional<int64_t> OptIntOf(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  return IntOf(*v);
}

}  // namespace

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
  // Turns a timestamp parse error into the same error as any other unreadable member.
  try {
    m.created_at = database::scan::ParseTimestamp(StringOf(Member(o, "created_at")));
  } catch (const errors::Error&) {
    BadStored();
  }
  return m;
}

std::string MovementNumber(const date::year_month_day& day, int64_t counter) {
  char buf[64];
  // Counter 7 on 5 March 2024 gives SM-20240305-0007; counter 12345 is not cut and gives
  // SM-20240305-12345.
  std::snprintf(buf, sizeof buf, "SM-%04d%02u%02u-%04lld", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<long long>(counter));
  return buf;
}

}  // namespace inventory

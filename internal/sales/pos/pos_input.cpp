// The lenient reading of the checkout body: key aliases, flexible customer
// ids, and values of a wrong JSON type left unset. Decimals and lines that
// cannot be read refuse the body instead, naming the field.
#include <cmath>
#include <limits>
#include <string>

#include "internal/sales/pos/handler.hpp"
#include "internal/sales/text.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace sales {
namespace {

using boost::json::object;
using boost::json::value;

// The first of the keys present with a non-null value.
const value* First(const object& o, std::initializer_list<std::string_view> keys,
                   std::string_view* which = nullptr) {
  for (std::string_view k : keys) {
    auto it = o.find(boost::json::string_view(k.data(), k.size()));
    if (it != o.end() && !it->value().is_null()) {
      if (which) *which = k;
      return &it->value();
    }
  }
  return nullptr;
}

std::optional<int64_t> IntOf(const value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

// The first key whose value is an integer; a key of another type is skipped.
std::optional<int64_t> Int(const object& o, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const value* v = First(o, {k})) {
      if (auto n = IntOf(*v)) return n;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Text(const object& o, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const value* v = First(o, {k}); v && v->is_string()) return std::string(v->get_string());
  }
  return std::nullopt;
}

// A number, or a string holding a decimal; anything else refuses the body.
std::optional<Decimal> Dec(const object& o, std::initializer_list<std::string_view> keys,
                           const std::string& path_prefix = "") {
  std::string_view key;
  const value* v = First(o, keys, &key);
  if (!v) return std::nullopt;
  std::optional<std::string> text;
  if (v->is_string()) text = std::string(v->get_string());
  if (v->is_int64()) text = std::to_string(v->get_int64());
  if (v->is_uint64()) text = std::to_string(v->get_uint64());
  if (v->is_double()) text = jsonx::ShortestNumberText(v->get_double());
  std::optional<Decimal> d;
  if (text) d = Decimal::TryParse(*text);
  if (!d) throw jsonx::TypeError(path_prefix + std::string(key));
  return d;
}

std::optional<Decimal> Money(std::optional<Decimal> d) {
  if (d) d = jsonx::RoundToScale(*d, jsonx::kMoneyScale);
  return d;
}

// Numbers cut toward zero; texts trimmed, with the walk-in codes and the
// empty text as 0; anything else gives nothing.
std::optional<int64_t> FlexibleID(const value* v) {
  if (!v) return std::nullopt;
  if (auto n = IntOf(*v)) return n;
  if (v->is_double()) {
    const double d = std::trunc(v->get_double());
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (!v->is_string()) return std::nullopt;
  const std::string_view t = TrimSpace(std::string_view(v->get_string()));
  if (t.empty() || t == "cust-000" || t == "CUS-000") return 0;
  const std::optional<int64_t> id = ParseInt64Ptr(t);
  return id;
}

POSItemInput ReadLine(const value& v) {
  if (!v.is_object()) throw jsonx::TypeError("items");
  const object& o = v.get_object();
  POSItemInput it;
  // A line is read strictly: a value of the wrong type refuses the body.
  const auto strict_int = [&o](std::initializer_list<std::string_view> keys) {
    std::string_view key;
    const value* f = First(o, keys, &key);
    if (!f) return std::optional<int64_t>();
    auto n = IntOf(*f);
    if (!n) throw jsonx::TypeError("items." + std::string(key));
    return n;
  };
  it.product_id = strict_int({"product_id", "productId", "productID"}).value_or(0);
  it.product_unit_id = strict_int({"product_unit_id", "productUnitId"});
  it.quantity = jsonx::RoundToScale(Dec(o, {"quantity", "qty"}, "items.").value_or(Decimal()),
                                    kLineQuantityScale);
  it.unit_price = jsonx::RoundToScale(
      Dec(o, {"unit_price", "price", "unitPrice"}, "items.").value_or(Decimal()),
      jsonx::kMoneyScale);
  return it;
}

}  // namespace

POSInput ReadPOSInput(const boost::json::value& body) {
  if (!body.is_object()) throw jsonx::ShapeError();
  const object& o = body.get_object();
  POSInput in;

  std::optional<int64_t> customer = FlexibleID(First(o, {"customer_id"}));
  if (!customer) customer = FlexibleID(First(o, {"customerId"}));
  in.customer_id = customer.value_or(0);

  in.warehouse_id = Int(o, {"warehouse_id", "warehouseId"});
  in.payment_method = Text(o, {"payment_method", "paymentMethod"}).value_or("");
  if (in.payment_method == "tunai") in.payment_method = "cash";
  in.cash_received = Money(Dec(o, {"cash_received", "cashReceived", "paid_amount", "amountPaid"}));
  if (const value* items = First(o, {"items"})) {
    if (!items->is_array()) throw jsonx::TypeError("items");
    for (const value& line : items->get_array()) in.items.push_back(ReadLine(line));
  }
  in.shift_id = Int(o, {"shift_id", "shiftId"});
  in.store_id = Int(o, {"store_id"});
  in.discount_amount = Money(Dec(o, {"discount_amount", "discountAmount"}));
  in.voucher_code = Text(o, {"voucher_code", "voucherCode"});
  in.notes = Text(o, {"notes", "notesAlt"});
  // Notes have no column bound: held like every other free text.
  if (in.notes) jsonx::CheckFreeText(*in.notes);
  in.fulfillment_mode = Text(o, {"fulfillment_mode", "fulfillmentMode"}).value_or("");
  for (std::string_view k : {"shipping_address", "shippingAddress"}) {
    std::optional<std::string> a = Text(o, {k});
    if (a && !TrimSpace(*a).empty()) {
      in.shipping_address = std::move(a);
      break;
    }
  }
  return in;
}

}  // namespace sales

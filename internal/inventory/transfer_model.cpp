#include "internal/inventory/transfer_model.hpp"

#include <boost/json/array.hpp>

#include "pkg/jsonx/jsonx.hpp"

namespace inventory {
namespace {

using decimal::Decimal;

// A decimal member given as a number or a string; zero when absent. Text that
// is no decimal is a type error of the member (the generic reader calls the
// whole body out of format).
Decimal ReadDecimal(const jsonx::Object& o, std::string_view key) {
  auto text = o.NumberText(key);
  if (!text) return Decimal{};
  auto d = Decimal::TryParse(*text);
  if (!d) throw jsonx::TypeError(o.PathOf(key));
  return *d;
}

}  // namespace

TransferInput ReadTransferInput(const boost::json::value& v) {
  jsonx::Object o = jsonx::Object::Root(v);
  TransferInput in;
  in.from_warehouse_id = o.Int("from_warehouse_id").value_or(0);
  in.to_warehouse_id = o.Int("to_warehouse_id").value_or(0);
  in.transfer_date = o.String("transfer_date").value_or("");
  in.notes = o.FreeText("notes");
  if (const boost::json::array* items = o.Array("items")) {
    in.items.emplace();
    const std::string path = o.PathOf("items");
    for (const auto& elem : *items) {
      jsonx::Object io = jsonx::ElemObject(elem, path);
      TransferItemInput item;
      item.product_id = io.Int("product_id").value_or(0);
      item.quantity_requested = ReadDecimal(io, "quantity_requested");
      in.items->push_back(item);
    }
  }
  return in;
}

TransferReceiptInput ReadTransferReceiptInput(const boost::json::value& v) {
  jsonx::Object o = jsonx::Object::Root(v);
  TransferReceiptInput in;
  in.request_key = o.String("request_key").value_or("");
  in.reason = o.FreeText("reason").value_or("");
  if (const boost::json::array* items = o.Array("items")) {
    const std::string path = o.PathOf("items");
    for (const auto& elem : *items) {
      jsonx::Object io = jsonx::ElemObject(elem, path);
      TransferReceiptItem item;
      item.item_id = io.Int("item_id").value_or(0);
      item.good = ReadDecimal(io, "good");
      item.damaged = ReadDecimal(io, "damaged");
      item.missing = ReadDecimal(io, "missing");
      in.items.push_back(item);
    }
  }
  return in;
}

boost::json::value TransferReceiptInputJSON(const TransferReceiptInput& in) {
  boost::json::object o;
  o["request_key"] = in.request_key;
  o["reason"] = in.reason;
  boost::json::array a;
  for (const auto& i : in.items) {
    boost::json::object io;
    io["item_id"] = i.item_id;
    io["good"] = i.good.Normalize().String();
    io["damaged"] = i.damaged.Normalize().String();
    io["missing"] = i.missing.Normalize().String();
    a.push_back(std::move(io));
  }
  o["items"] = std::move(a);
  return o;
}

}  // namespace inventory

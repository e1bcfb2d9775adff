/*
 * Converts transfers to JSON for output, and request bodies to input structs and back. The readers
 * check shape only: a missing id becomes 0 and a missing quantity zero, so rules about values have
 * to be applied after them. The writers set members by hand, and since a Boost.JSON object keeps
 * insertion order, the order of the assignments is the order of the keys in the output. Absence is
 * shown in two ways, as a null member or as a key left out, and each member sticks to one of them.
 */
#include "internal/inventory/transfer_model.hpp"

#include <boost/json/array.hpp>

#include "internal/auth/model.hpp"
#include "internal/inventory/json_support.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace inventory {
namespace {

using decimal::Decimal;

// A decimal member given as a number or a string; zero when absent.
Decimal ReadDecimal(const jsonx::Object& o, std::string_view key) {
  return ReadDecimalMember(o, key).value_or(Decimal{});
}

}  // namespace

boost::json::object TransferItemJSON(const TransferItem& i) {
  boost::json::object o;
  o["id"] = i.id;
  o["stock_transfer_id"] = i.stock_transfer_id;
  o["product_id"] = i.product_id;
  // Quantities are written as strings, so a client that reads JSON numbers as doubles cannot lose
  // digits.
  o["quantity_requested"] = i.quantity_requested.String();
  o["quantity_sent"] = i.quantity_sent.String();
  o["quantity_received"] = i.quantity_received.String();
  o["quantity_transit"] = i.quantity_transit.String();
  o["quantity_damaged"] = i.quantity_damaged.String();
  o["quantity_lost"] = i.quantity_lost.String();
  // An empty text drops the key altogether, so readers must accept items without these three
  // members.
  if (!i.product_code.empty()) o["product_code"] = i.product_code;
  if (!i.product_name.empty()) o["product_name"] = i.product_name;
  if (!i.unit_symbol.empty()) o["unit_symbol"] = i.unit_symbol;
  return o;
}

boost::json::object TransferEventJSON(const TransferEvent& e) {
  boost::json::object o;
  o["id"] = e.id;
  o["action"] = e.action;
  o["actor_id"] = e.actor_id;
  o["occurred_at"] = jsonx::FormatTime(e.occurred_at);
  o["reason"] = e.reason;
  o["payload"] = e.payload;
  return o;
}

boost::json::object TransferJSON(const Transfer& t) {
  boost::json::object o;
  o["id"] = t.id;
  o["transfer_number"] = t.transfer_number;
  o["from_warehouse_id"] = t.from_warehouse_id;
  o["to_warehouse_id"] = t.to_warehouse_id;
  o["transfer_date"] = t.transfer_date;
  o["status"] = t.status;
  o["notes"] = OptString(t.notes);
  o["created_by"] = OptInt(t.created_by);
  o["approved_by"] = OptInt(t.approved_by);
  o["voucher_number"] = OptString(t.voucher_number);
  // The time is wrapped in a JSON value so that both arms of the conditional have a common type;
  // without a dispatch time the member is null.
  o["dispatched_at"] =
      t.dispatched_at ? boost::json::value(jsonx::FormatTime(*t.dispatched_at)) : nullptr;
  o["voucher_snapshot"] = t.voucher_snapshot;
  o["lifecycle_version"] = t.lifecycle_version;
  // A loaded transfer without events gives [], while one whose events were not loaded gives null.
  // The items below follow the same rule.
  if (t.events) {
    boost::json::array a;
    for (const auto& e : *t.events) a.push_back(TransferEventJSON(e));
    o["events"] = std::move(a);
  } else {
    o["events"] = nullptr;
  }
  if (t.items) {
    boost::json::array a;
    for (const auto& i : *t.items) a.push_back(TransferItemJSON(i));
    o["items"] = std::move(a);
  } else {
    o["items"] = nullptr;
  }
  // Transfer has no such field; the key is written as a constant null so that the reply still
  // carries it.
  o["deleted_at"] = nullptr;
  o["created_at"] = jsonx::FormatTime(t.created_at);
  if (!t.from_warehouse_name.empty()) o["from_warehouse_name"] = t.from_warehouse_name;
  if (!t.to_warehouse_name.empty()) o["to_warehouse_name"] = t.to_warehouse_name;
  // A count of 3 is written as 3, but a count of 0 leaves the key out.
  if (t.item_count != 0) o["item_count"] = t.item_count;
  return o;
}

TransferInput ReadTransferInput(const boost::json::value& v) {
  jsonx::Object o = RootOf(v);
  TransferInput in;
  in.from_warehouse_id = o.Int("from_warehouse_id").value_or(0);
  in.to_warehouse_id = o.Int("to_warehouse_id").value_or(0);
  in.transfer_date = o.String("transfer_date").value_or("");
  in.notes = o.FreeText("notes");
  if (const boost::json::array* items = o.Array("items")) {
    // Created before the loop so that an empty array gives a present, empty list, while an absent
    // or null one leaves items unset.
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

// Keeps the difference between unset items (null) and an empty list ([]), so reading the result
// again gives the same state.
boost::json::value TransferInputJSON(const TransferInput& in) {
  boost::json::object o;
  o["from_warehouse_id"] = in.from_warehouse_id;
  o["to_warehouse_id"] = in.to_warehouse_id;
  o["transfer_date"] = in.transfer_date;
  o["notes"] = OptString(in.notes);
  if (in.items) {
    boost::json::array a;
    for (const auto& i : *in.items) {
      boost::json::object io;
      io["product_id"] = i.product_id;
      io["quantity_requested"] = i.quantity_requested.String();
      a.push_back(std::move(io));
    }
    o["items"] = std::move(a);
  } else {
    o["items"] = nullptr;
  }
  return o;
}

// Unlike in ReadTransferInput, items is a plain vector here, so an absent, null or empty array all
// end as an empty list.
TransferReceiptInput ReadTransferReceiptInput(const boost::json::value& v) {
  jsonx::Object o = RootOf(v);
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
  // Lines keep the order of the request, so the same lines in another order encode differently.
  for (const auto& i : in.items) {
    boost::json::object io;
    io["item_id"] = i.item_id;
    // Normalize makes 2.50 and 2.5 both come out as 2.5; without it, equal amounts typed
    // differently would give different bytes.
    io["good"] = i.good.Normalize().String();
    io["damaged"] = i.damaged.Normalize().String();
    io["missing"] = i.missing.Normalize().String();
    a.push_back(std::move(io));
  }
  o["items"] = std::move(a);
  return o;
}

}  // namespace inventory

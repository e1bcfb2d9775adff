#include "internal/inventory/transfer_model.hpp"

#include <boost/json/array.hpp>

#include "pkg/jsonx/describe.hpp"

namespace inventory {
TransferInput ReadTransferInput(const boost::json::value& v) {
  return jsonx::Read<TransferInput>(v);
}

TransferReceiptInput ReadTransferReceiptInput(const boost::json::value& v) {
  return jsonx::Read<TransferReceiptInput>(v);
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

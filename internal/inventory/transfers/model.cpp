/*
 * Fills both request bodies through the struct descriptions and JSONRules of the header, so a new
 * member belongs there.
 */
#include "internal/inventory/transfers/model.hpp"

#include "pkg/jsonx/describe.hpp"

namespace inventory {
TransferInput ReadTransferInput(const boost::json::value& v) {
  return jsonx::Read<TransferInput>(v);
}

TransferReceiptInput ReadTransferReceiptInput(const boost::json::value& v) {
  return jsonx::Read<TransferReceiptInput>(v);
}

}  // namespace inventory

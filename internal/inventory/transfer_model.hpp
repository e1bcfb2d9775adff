#pragma once
// Transfers between warehouses: the document, its lines and event trail, the
// request bodies, and their JSON forms.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace inventory {

struct TransferItem {
  int64_t id = 0;
  int64_t stock_transfer_id = 0;
  int64_t product_id = 0;
  decimal::Decimal quantity_requested;
  decimal::Decimal quantity_sent;
  decimal::Decimal quantity_received;
  decimal::Decimal quantity_transit;
  decimal::Decimal quantity_damaged;
  decimal::Decimal quantity_lost;
  std::string product_code;
  std::string product_name;
  std::string unit_symbol;
};

struct TransferEvent {
  int64_t id = 0;
  std::string action;
  int64_t actor_id = 0;
  timeutil::TimePoint occurred_at{};
  std::string reason;
  boost::json::value payload;
};

struct Transfer {
  int64_t id = 0;
  std::string transfer_number;
  int64_t from_warehouse_id = 0;
  int64_t to_warehouse_id = 0;
  std::string transfer_date;  // YYYY-MM-DD
  std::string status;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::optional<int64_t> approved_by;
  std::optional<std::string> voucher_number;
  std::optional<timeutil::TimePoint> dispatched_at;
  boost::json::value voucher_snapshot;  // null when none
  int32_t lifecycle_version = 1;
  // None in list rows; empty vectors in a loaded transfer.
  std::optional<std::vector<TransferEvent>> events;
  std::optional<std::vector<TransferItem>> items;
  timeutil::TimePoint created_at{};
  std::string from_warehouse_name;
  std::string to_warehouse_name;
  int64_t item_count = 0;  // list rows only
};

boost::json::object TransferItemJSON(const TransferItem& i);
boost::json::object TransferEventJSON(const TransferEvent& e);
boost::json::object TransferJSON(const Transfer& t);

// Body of create and edit. Absent keys read as zero values.
struct TransferItemInput {
  int64_t product_id = 0;
  decimal::Decimal quantity_requested;
};
struct TransferInput {
  int64_t from_warehouse_id = 0;
  int64_t to_warehouse_id = 0;
  std::string transfer_date;
  std::optional<std::string> notes;
  std::optional<std::vector<TransferItemInput>> items;  // none: absent or null
};
// Throws jsonx::TypeError / jsonx::ShapeError on a body that does not fit.
TransferInput ReadTransferInput(const boost::json::value& v);
boost::json::value TransferInputJSON(const TransferInput& in);

// Body of receive and reconcile.
struct TransferReceiptItem {
  int64_t item_id = 0;
  decimal::Decimal good;
  decimal::Decimal damaged;
  decimal::Decimal missing;
};
struct TransferReceiptInput {
  std::string request_key;
  std::string reason;
  std::vector<TransferReceiptItem> items;
};
TransferReceiptInput ReadTransferReceiptInput(const boost::json::value& v);
// Keys in the body's order, decimals in their canonical text (no trailing
// zeros); equal bodies encode to equal bytes.
boost::json::value TransferReceiptInputJSON(const TransferReceiptInput& in);

}  // namespace inventory

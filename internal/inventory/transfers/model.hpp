#pragma once
// Transfers between warehouses: the document, its lines and event trail, the
// request bodies. The answers' JSON forms come from the descriptions.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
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
BOOST_DESCRIBE_STRUCT(TransferItem, (),
                      (id, stock_transfer_id, product_id, quantity_requested, quantity_sent,
                       quantity_received, quantity_transit, quantity_damaged, quantity_lost,
                       product_code, product_name, unit_symbol))
constexpr auto JSONRules(const TransferItem*) {
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name"),
                    jsonx::OmitEmpty("unit_symbol")};
}

struct TransferEvent {
  int64_t id = 0;
  std::string action;
  int64_t actor_id = 0;
  timeutil::TimePoint occurred_at{};
  std::string reason;
  boost::json::value payload;
};
BOOST_DESCRIBE_STRUCT(TransferEvent, (), (id, action, actor_id, occurred_at, reason, payload))
constexpr auto ComputedMembers(const TransferEvent*) {
  return std::array<std::string_view, 1>{"payload"};
}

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
  jsonx::Null deleted_at;  // transfers are never deleted
  timeutil::TimePoint created_at{};
  std::string from_warehouse_name;
  std::string to_warehouse_name;
  std::optional<int64_t> item_count;  // list rows only, and only when not zero
};
BOOST_DESCRIBE_STRUCT(Transfer, (),
                      (id, transfer_number, from_warehouse_id, to_warehouse_id, transfer_date,
                       status, notes, created_by, approved_by, voucher_number, dispatched_at,
                       voucher_snapshot, lifecycle_version, events, items, deleted_at, created_at,
                       from_warehouse_name, to_warehouse_name, item_count))
constexpr auto JSONRules(const Transfer*) {
  return std::array{jsonx::OmitEmpty("from_warehouse_name"), jsonx::OmitEmpty("to_warehouse_name"),
                    jsonx::OmitEmpty("item_count")};
}
// Filled after the header row is read.
constexpr auto ComputedMembers(const Transfer*) {
  return std::array<std::string_view, 5>{"voucher_snapshot", "events", "items", "deleted_at",
                                         "item_count"};
}

// Body of create and edit. Absent keys read as zero values.
// Described for the audit trail, which keeps the body as read.
struct TransferItemInput {
  int64_t product_id = 0;
  decimal::Decimal quantity_requested;
};
BOOST_DESCRIBE_STRUCT(TransferItemInput, (), (product_id, quantity_requested))
constexpr auto JSONRules(const TransferItemInput*) {
  return std::array{jsonx::NamedDecimal("quantity_requested")};
}
struct TransferInput {
  int64_t from_warehouse_id = 0;
  int64_t to_warehouse_id = 0;
  std::string transfer_date;
  std::optional<std::string> notes;
  std::optional<std::vector<TransferItemInput>> items;  // none: absent or null
};
BOOST_DESCRIBE_STRUCT(TransferInput, (),
                      (from_warehouse_id, to_warehouse_id, transfer_date, notes, items))
constexpr auto JSONRules(const TransferInput*) { return std::array{jsonx::FreeText("notes")}; }
// Throws jsonx::TypeError / jsonx::ShapeError on a body that does not fit.
TransferInput ReadTransferInput(const boost::json::value& v);

// Body of receive and reconcile.
struct TransferReceiptItem {
  int64_t item_id = 0;
  decimal::Decimal good;
  decimal::Decimal damaged;
  decimal::Decimal missing;
};
BOOST_DESCRIBE_STRUCT(TransferReceiptItem, (), (item_id, good, damaged, missing))
constexpr auto JSONRules(const TransferReceiptItem*) {
  return std::array{jsonx::NamedDecimal("good"), jsonx::NamedDecimal("damaged"),
                    jsonx::NamedDecimal("missing")};
}
struct TransferReceiptInput {
  std::string request_key;
  std::string reason;
  std::vector<TransferReceiptItem> items;
};
BOOST_DESCRIBE_STRUCT(TransferReceiptInput, (), (request_key, reason, items))
constexpr auto JSONRules(const TransferReceiptInput*) {
  return std::array{jsonx::FreeText("reason")};
}
TransferReceiptInput ReadTransferReceiptInput(const boost::json::value& v);

}  // namespace inventory

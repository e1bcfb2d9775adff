#pragma once
// Purchase requisitions: the answers (requisition, list row, item, detail) and
// the request bodies. Answer records are filled straight from their
// statements, whose columns already carry the answer's texts.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace requisitions {

using decimal::Decimal;

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusReviewed = "reviewed";
inline constexpr std::string_view kStatusRejected = "rejected";

// What the requisition and its list row share. reviewed_at is "" until the
// review; created_at is the database's own text of the timestamp; the names
// are "" when the joined row is missing.
struct RequisitionHead {
  int64_t id = 0;
  std::string requisition_number;
  int64_t store_id = 0;
  std::optional<int64_t> warehouse_id;
  int64_t requested_by = 0;
  std::string status;
  std::optional<int64_t> po_id;
  std::optional<int64_t> reviewed_by;
  std::string reviewed_at;
  std::optional<std::string> review_note;
  std::string created_at;
  std::string store_name;
  std::string warehouse_name;
  std::string requested_by_name;
};
BOOST_DESCRIBE_STRUCT(RequisitionHead, (),
                      (id, requisition_number, store_id, warehouse_id,
                       requested_by, status, po_id, reviewed_by, reviewed_at,
                       review_note, created_at, store_name, warehouse_name,
                       requested_by_name))

// The answer of create, detail and review.
struct Requisition : RequisitionHead {
  std::string po_number;
};
BOOST_DESCRIBE_STRUCT(Requisition, (RequisitionHead), (po_number))

struct ListRow : RequisitionHead {
  int32_t item_count = 0;
};
BOOST_DESCRIBE_STRUCT(ListRow, (RequisitionHead), (item_count))

struct Item {
  int64_t id = 0;
  int64_t requisition_id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  std::optional<std::string> note;
  std::string product_code;
  std::string product_name;
  std::string unit_symbol;
};
BOOST_DESCRIBE_STRUCT(Item, (),
                      (id, requisition_id, product_id, quantity, note,
                       product_code, product_name, unit_symbol))

struct Detail {
  Requisition requisition;
  std::vector<Item> items;
};
BOOST_DESCRIBE_STRUCT(Detail, (), (requisition, items))

// ---- bodies ----

struct RequisitionItemInput {
  int64_t product_id = 0;
  Decimal quantity;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(RequisitionItemInput, (), (product_id, quantity, note))
constexpr auto JSONRules(const RequisitionItemInput *) {
  return std::array{jsonx::FreeText("note")};
}

// warehouse_id 0 or absent: no warehouse.
struct RequisitionInput {
  int64_t store_id = 0;
  int64_t warehouse_id = 0;
  std::vector<RequisitionItemInput> items;
};
BOOST_DESCRIBE_STRUCT(RequisitionInput, (), (store_id, warehouse_id, items))

struct ReviewInput {
  std::string action;
  int64_t po_id = 0;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(ReviewInput, (), (action, po_id, note))
constexpr auto JSONRules(const ReviewInput *) {
  return std::array{jsonx::FreeText("note")};
}

// ---- statement parameters ----

struct ListFilter {
  std::optional<std::string> status;
  std::optional<int64_t> store_id;
  std::optional<int64_t> requested_by;
};

struct ListOrder {
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_dir;
};

} // namespace requisitions

#pragma once
// Warehouse deposits: the hand-over of collected cash and giro payments at a
// warehouse, the creation body, the payments that can still be deposited and
// the list filters. Rows are read straight into these records.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace deposits {

using decimal::Decimal;
using timeutil::TimePoint;

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusReceived = "received";

// A payment's deposit state as the collection sheets show it.
inline constexpr std::string_view kStateNotDeposited = "belum_disetor";
inline constexpr std::string_view kStatePending = "pending";
inline constexpr std::string_view kStateReceived = "received";

struct WarehouseDeposit {
  int64_t id = 0;
  std::string deposit_number;
  int64_t warehouse_id = 0;
  std::string warehouse_name;  // "" when the warehouse row is missing
  std::optional<int64_t> driver_id;
  std::string driver_name;
  Decimal amount;
  std::string deposit_date;  // YYYY-MM-DD
  std::string notes;
  std::string status;
  std::optional<int64_t> created_by;
  std::string created_by_name;
  std::optional<int64_t> received_by;
  std::string received_by_name;
  std::optional<TimePoint> received_at;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(WarehouseDeposit, (),
                      (id, deposit_number, warehouse_id, warehouse_name, driver_id, driver_name,
                       amount, deposit_date, notes, status, created_by, created_by_name,
                       received_by, received_by_name, received_at, created_at, updated_at))
constexpr auto JSONRules(const WarehouseDeposit*) {
  return std::array{jsonx::OmitEmpty("warehouse_name"),   jsonx::OmitEmpty("driver_id"),
                    jsonx::OmitEmpty("created_by"),       jsonx::OmitEmpty("created_by_name"),
                    jsonx::OmitEmpty("received_by"),      jsonx::OmitEmpty("received_by_name"),
                    jsonx::OmitEmpty("received_at")};
}

// The body of a creation; absent or null members read as none.
struct CreateInput {
  int64_t warehouse_id = 0;
  std::optional<int64_t> driver_id;
  std::vector<int64_t> payment_ids;
  std::optional<std::string> deposit_date;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(CreateInput, (),
                      (warehouse_id, driver_id, payment_ids, deposit_date, notes))
constexpr auto JSONRules(const CreateInput*) { return std::array{jsonx::FreeText("notes")}; }

// One invoice payment, cash or giro, that no deposit carries yet.
struct UndepositedPayment {
  int64_t payment_id = 0;
  std::string payment_number;
  Decimal amount;
  std::string payment_method;
  std::string payment_date;  // YYYY-MM-DD
  int64_t invoice_id = 0;
  std::string invoice_number;
  std::string customer_name;
};
BOOST_DESCRIBE_STRUCT(UndepositedPayment, (),
                      (payment_id, payment_number, amount, payment_method, payment_date,
                       invoice_id, invoice_number, customer_name))

struct Filter {
  int64_t page = 0;
  int64_t per_page = 0;
  int64_t warehouse_id = 0;  // 0: every warehouse
  std::string status;
  std::string date_from;
  std::string date_to;
  std::string search;
};

struct UndepositedFilter {
  std::optional<int64_t> driver_id;
  std::string date;  // used only with a driver
  std::string search;
};

// The row a creation inserts.
struct NewDeposit {
  std::string deposit_number;
  int64_t warehouse_id = 0;
  std::optional<int64_t> driver_id;
  std::string driver_name;
  std::string deposit_date;
  std::string notes;
  std::optional<int64_t> created_by;
};

}  // namespace deposits

#pragma once
// Sales vouchers: numbered, single-use money vouchers that lower one sale's
// total by a fixed amount.
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales {

inline constexpr const char* kVoucherAvailable = "available";
inline constexpr const char* kVoucherUsed = "used";
inline constexpr const char* kVoucherExpired = "expired";

struct SalesVoucher {
  int64_t id = 0;
  std::string voucher_number;
  std::string type;
  std::optional<std::string> description;
  std::string voucher_date;  // YYYY-MM-DD
  decimal::Decimal amount;
  std::string status;
  std::optional<int64_t> created_by;
  std::optional<std::string> expired_at;  // YYYY-MM-DD; none: no expiry
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(SalesVoucher, (),
                      (id, voucher_number, type, description, voucher_date, amount, status,
                       created_by, expired_at, created_at, updated_at))

// The body of the create route.
struct SalesVoucherInput {
  std::string voucher_number;
  std::string type;
  std::optional<std::string> description;
  std::string voucher_date;
  decimal::Decimal amount;
  std::string status;
  std::optional<std::string> expired_at;
};
BOOST_DESCRIBE_STRUCT(SalesVoucherInput, (),
                      (voucher_number, type, description, voucher_date, amount, status,
                       expired_at))
constexpr auto JSONRules(const SalesVoucherInput*) {
  return std::array{jsonx::FreeText("description"), jsonx::Money("amount")};
}

// The body of the status routes.
struct SalesVoucherStatusInput {
  std::string status;
};
BOOST_DESCRIBE_STRUCT(SalesVoucherStatusInput, (), (status))

// The body of the code check; subtotal is accepted and not used.
struct SalesVoucherValidateInput {
  std::string code;
  std::optional<int64_t> subtotal;
};
BOOST_DESCRIBE_STRUCT(SalesVoucherValidateInput, (), (code, subtotal))

// The row the create statement inserts; dates as YYYY-MM-DD or none.
struct CreateSalesVoucherParams {
  std::string voucher_number;
  std::string type;
  std::optional<std::string> description;
  std::optional<std::string> voucher_date;
  decimal::Decimal amount;
  std::string status;
  std::optional<int64_t> created_by;
  std::optional<std::string> expired_at;
};

// The list's filters, trimmed; an empty one does not filter. number matches
// anywhere in the voucher number, in any case.
struct SalesVoucherFilter {
  std::string status;
  std::string type;
  std::string number;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The voucher is past its expiry date (business-zone today), whatever its status.
bool VoucherIsExpired(const SalesVoucher& v, const timeutil::BusinessClock& clock);

}  // namespace sales

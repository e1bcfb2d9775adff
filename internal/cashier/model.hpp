#pragma once
// Cashier shifts: the stored rows, the answers and the request bodies, and the
// package's error values.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}

namespace cashier {

using decimal::Decimal;
using timeutil::TimePoint;

// Recognised by identity through any wrapping; the error mapping answers them.
inline const errors::Kind ErrNotFound{"not found",
    {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrShiftAlreadyOpen{"cashier already has an open shift",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrShiftNotOpen{"shift is not open",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrCashDifference{
    "physical cash differs from expected cash; authorized override and reason required",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrOperationNotPermitted{"cashier shift operation is not permitted",
    {403, httpresponse::kForbidden}};

// What an operation knows of the request behind it.
struct Context {
  std::shared_ptr<const auth::User> user;  // none without a signed-in user
  // The stores the caller is limited to; none means no store scope.
  std::optional<std::vector<int64_t>> store_ids;
};

inline constexpr const char* kStatusOpen = "open";
inline constexpr const char* kCashIn = "cash_in";
inline constexpr const char* kCashOut = "cash_out";

// A row of cashier_shifts; every statement returns the columns in this order.
struct CashierShift {
  int64_t id = 0;
  std::string shift_number;
  int64_t cashier_id = 0;
  std::string status;
  TimePoint opened_at{};
  Decimal opening_cash;
  std::optional<TimePoint> closed_at;
  std::optional<Decimal> actual_cash;
  std::optional<Decimal> variance;
  std::optional<std::string> notes;
  std::optional<int64_t> register_id;
  std::optional<int64_t> store_id;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CashierShift, (),
                      (id, shift_number, cashier_id, status, opened_at, opening_cash, closed_at,
                       actual_cash, variance, notes, register_id, store_id, created_at, updated_at))

struct ListCashierShiftsRow : CashierShift {
  std::string cashier_name;
};
BOOST_DESCRIBE_STRUCT(ListCashierShiftsRow, (CashierShift), (cashier_name))

// A shift as every route shows it; the cashier's name and the drawer totals
// are filled by the list only.
struct Shift {
  int64_t id = 0;
  std::string shift_number;
  int64_t cashier_id = 0;
  std::string cashier_name;
  std::string status;
  TimePoint opened_at{};
  Decimal opening_cash;
  std::optional<TimePoint> closed_at;
  std::optional<Decimal> actual_cash;
  std::optional<Decimal> variance;
  Decimal cash_in;
  Decimal cash_out;
  std::optional<std::string> notes;
  std::optional<int64_t> register_id;
  std::optional<int64_t> store_id;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Shift, (),
                      (id, shift_number, cashier_id, cashier_name, status, opened_at, opening_cash,
                       closed_at, actual_cash, variance, cash_in, cash_out, notes, register_id,
                       store_id, created_at, updated_at))

Shift FromRow(const CashierShift& row);

// A drawer entry, stored and shown alike.
struct DrawerEntry {
  int64_t id = 0;
  int64_t shift_id = 0;
  std::string type;
  Decimal amount;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(DrawerEntry, (), (id, shift_id, type, amount, notes, created_by, created_at))

// The reconciliation written when a shift closes.
struct ClosureAudit {
  Decimal expected_cash;
  Decimal actual_cash;
  Decimal difference;
  int64_t actor_id = 0;
  std::string reason;
  bool override_flag = false;
  TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(ClosureAudit, (),
                      (expected_cash, actual_cash, difference, actor_id, reason, override_flag,
                       created_at))
constexpr auto JSONRules(const ClosureAudit*) {
  return std::array{jsonx::Key("override_flag", "override")};
}

struct PaymentBreakdown {
  Decimal cash;
  Decimal non_cash;
};
BOOST_DESCRIBE_STRUCT(PaymentBreakdown, (), (cash, non_cash))

// The summary of a shift (also the answer of closing): the shift's own keys
// without its list-only totals, then the drawer and sales figures.
struct Summary {
  int64_t id = 0;
  std::string shift_number;
  int64_t cashier_id = 0;
  std::string cashier_name;
  std::string status;
  TimePoint opened_at{};
  Decimal opening_cash;
  std::optional<TimePoint> closed_at;
  std::optional<Decimal> actual_cash;
  std::optional<Decimal> variance;
  std::optional<std::string> notes;
  std::optional<int64_t> register_id;
  std::optional<int64_t> store_id;
  TimePoint created_at{};
  TimePoint updated_at{};
  Decimal cash_in;
  Decimal cash_out;
  Decimal cash_sales;
  Decimal non_cash_sales;
  int64_t transaction_count = 0;
  int64_t sales_count = 0;
  Decimal sales_total;
  Decimal expected_cash;
  std::optional<Decimal> difference;
  PaymentBreakdown payment_breakdown;
  std::vector<DrawerEntry> entries;
  std::vector<ClosureAudit> closure_audit;
};
BOOST_DESCRIBE_STRUCT(Summary, (),
                      (id, shift_number, cashier_id, cashier_name, status, opened_at, opening_cash,
                       closed_at, actual_cash, variance, notes, register_id, store_id, created_at,
                       updated_at, cash_in, cash_out, cash_sales, non_cash_sales, transaction_count,
                       sales_count, sales_total, expected_cash, difference, payment_breakdown,
                       entries, closure_audit))
constexpr auto JSONRules(const Summary*) { return std::array{jsonx::OmitEmpty("difference")}; }

// ---- request bodies ----
// Absent members read as zero values; cashier_id 0 means the caller.
struct OpenInput {
  int64_t cashier_id = 0;
  Decimal opening_cash;
  std::optional<int64_t> register_id;
  std::optional<int64_t> store_id;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(OpenInput, (), (cashier_id, opening_cash, register_id, store_id, notes))
constexpr auto JSONRules(const OpenInput*) { return std::array{jsonx::FreeText("notes")}; }

// created_by is accepted and ignored: the creator is the signed-in user.
struct DrawerInput {
  Decimal amount;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};
BOOST_DESCRIBE_STRUCT(DrawerInput, (), (amount, notes, created_by))
constexpr auto JSONRules(const DrawerInput*) { return std::array{jsonx::FreeText("notes")}; }

struct CloseInput {
  Decimal actual_cash;
  std::optional<std::string> notes;
  bool override_flag = false;
  std::string override_reason;
};
BOOST_DESCRIBE_STRUCT(CloseInput, (), (actual_cash, notes, override_flag, override_reason))
constexpr auto JSONRules(const CloseInput*) {
  return std::array{jsonx::Key("override_flag", "override"), jsonx::FreeText("notes"),
                    jsonx::FreeText("override_reason")};
}

}  // namespace cashier

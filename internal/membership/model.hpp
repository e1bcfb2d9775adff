#pragma once
// The records of memberships, their tier history, the tier catalogue and its
// configuration history, as the routes answer them and as the bodies send
// them; and the package's error values.
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace membership {

// The error values that the package's answers recognise.
inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrAlreadyMember{
    "customer is already a member",
    {409, httpresponse::kConflict, "Customer is already a member"}};
inline const errors::Kind ErrInvalidTier{"tier must be bronze, gold or platinum",
                                         {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrCustomerMissing{"customer does not exist",
                                             {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrReasonRequired{"reason is required when the tier changes",
                                            {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrJoinedDate{"joined_date must be YYYY-MM-DD",
                                        {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrDiscountType{"discount_type must be percentage or fixed",
                                          {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrDiscountValue{"discount_value must be >= 0",
                                           {422, httpresponse::kBusinessRuleViolation}};
// Pricing would give members a negative price past a whole discount.
inline const errors::Kind ErrDiscountPercent{"discount_value must be <= 100",
                                             {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrTierNotFound{
    "membership tier not found",
    {404, httpresponse::kNotFound, "Membership tier not found"}};
// Answered by the shared safe-error step with their own text (400).
inline const errors::Kind ErrMinOrders{"min_orders must be >= 0"};
inline const errors::Kind ErrMinSpend{"min_spend must be >= 0"};
inline const errors::Kind ErrNegativeAmount{"amount_spent must be >= 0"};
inline const errors::Kind ErrPointsOutOfRange{"amount_spent earns more points than a balance holds"};

// The tiers the member operations accept. The tables also admit silver,
// which only arrives from outside the API.
inline constexpr std::string_view kBronze = "bronze";
inline constexpr std::string_view kGold = "gold";
inline constexpr std::string_view kPlatinum = "platinum";
// Exact, case-sensitive, untrimmed.
bool ValidTier(std::string_view tier);

// One membership as every operation answers it. The two order statistics are
// not stored; they are filled after the read.
struct View {
  int64_t id = 0;
  std::string member_number;
  int64_t customer_id = 0;
  std::string customer_code;
  std::string customer_name;
  std::optional<int64_t> user_id;
  std::string tier;
  int64_t points = 0;
  decimal::Decimal total_spent;
  int64_t completed_orders_count = 0;
  std::string joined_date;  // YYYY-MM-DD
  bool is_active = false;
  std::optional<std::string> notes;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(View, (),
                      (id, member_number, customer_id, customer_code, customer_name, user_id,
                       tier, points, total_spent, completed_orders_count, joined_date, is_active,
                       notes, created_at, updated_at))
constexpr auto ComputedMembers(const View*) {
  return std::array<std::string_view, 2>{"total_spent", "completed_orders_count"};
}

// One row of a membership's tier history.
struct TierChangeView {
  int64_t id = 0;
  std::optional<std::string> from_tier;
  std::string to_tier;
  std::string reason;
  std::optional<int64_t> changed_by;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(TierChangeView, (), (id, from_tier, to_tier, reason, changed_by, created_at))

struct CreateInput {
  int64_t customer_id = 0;
  std::string tier;
  std::string joined_date;
  std::optional<std::string> notes;  // absent or null: no notes
};
BOOST_DESCRIBE_STRUCT(CreateInput, (), (customer_id, tier, joined_date, notes))

struct UpdateInput {
  std::string tier;
  std::optional<bool> is_active;     // absent or null keeps the flag
  std::optional<std::string> notes;  // absent or null keeps the notes
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(UpdateInput, (), (tier, is_active, notes, reason))

struct AccrueInput {
  double amount_spent = 0;  // a JSON number; absent credits nothing
};
BOOST_DESCRIBE_STRUCT(AccrueInput, (), (amount_spent))

struct Filter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;  // empty: no filter
  std::string tier;    // empty: no filter
  std::optional<bool> is_active;
};

// The customer's orders past confirmation.
struct OrderStats {
  decimal::Decimal total_spent;
  int64_t completed_orders_count = 0;
};
BOOST_DESCRIBE_STRUCT(OrderStats, (), (total_spent, completed_orders_count))

// One tier of the catalogue.
struct TierConfig {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string discount_type;
  decimal::Decimal discount_value;
  int32_t min_orders = 0;
  decimal::Decimal min_spend;
  bool is_active = false;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(TierConfig, (),
                      (id, code, name, discount_type, discount_value, min_orders, min_spend,
                       is_active, created_at, updated_at))

// One row of a tier's configuration history.
struct TierConfigChangeView {
  int64_t id = 0;
  int64_t membership_tier_id = 0;
  std::optional<std::string> from_discount_type;
  std::optional<decimal::Decimal> from_discount_value;
  std::string to_discount_type;
  decimal::Decimal to_discount_value;
  std::optional<int32_t> from_min_orders;
  std::optional<int32_t> to_min_orders;
  std::optional<decimal::Decimal> from_min_spend;
  std::optional<decimal::Decimal> to_min_spend;
  std::optional<std::string> reason;
  std::optional<int64_t> changed_by;
  timeutil::TimePoint changed_at{};
};
BOOST_DESCRIBE_STRUCT(TierConfigChangeView, (),
                      (id, membership_tier_id, from_discount_type, from_discount_value,
                       to_discount_type, to_discount_value, from_min_orders, to_min_orders,
                       from_min_spend, to_min_spend, reason, changed_by, changed_at))
constexpr auto JSONRules(const TierConfigChangeView*) {
  return std::array{jsonx::EmptyWhenNull("reason")};
}

// Every member may be left out and then takes its empty value.
struct CreateTierInput {
  std::string code;
  std::string name;
  std::string discount_type;
  decimal::Decimal discount_value;
  int32_t min_orders = 0;
  decimal::Decimal min_spend;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(CreateTierInput, (),
                      (code, name, discount_type, discount_value, min_orders, min_spend,
                       is_active))
constexpr auto JSONRules(const CreateTierInput*) {
  return std::array{jsonx::Money("discount_value"), jsonx::Money("min_spend")};
}

// Absent or null keeps the stored value; a code cannot be changed.
struct UpdateTierInput {
  std::optional<std::string> name;
  std::optional<std::string> discount_type;
  std::optional<decimal::Decimal> discount_value;
  std::optional<int32_t> min_orders;
  std::optional<decimal::Decimal> min_spend;
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(UpdateTierInput, (),
                      (name, discount_type, discount_value, min_orders, min_spend, is_active))
constexpr auto JSONRules(const UpdateTierInput*) {
  return std::array{jsonx::Money("discount_value"), jsonx::Money("min_spend")};
}

}  // namespace membership

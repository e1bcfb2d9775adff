#pragma once
// Monthly sales targets per territory: the target record with its live
// achievement, the request body and the summary row per level.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace salestargets {

using decimal::Decimal;

struct SalesTarget {
  int64_t id = 0;
  std::string period;
  std::string role_level;
  std::optional<int64_t> user_id;
  std::string user_name;
  std::string scope_level;
  std::string scope_name;
  Decimal target_amount;
  int32_t target_orders = 0;
  int32_t target_visits = 0;
  Decimal achieved_amount;
  int32_t achieved_orders = 0;
  int32_t achieved_visits = 0;
  double achievement_pct = 0;
  std::string notes;
  std::optional<int64_t> created_by;
  std::string created_at;  // "YYYY-MM-DD HH24:MI:SS" in the connection's zone
  std::string updated_at;
};
BOOST_DESCRIBE_STRUCT(SalesTarget, (),
                      (id, period, role_level, user_id, user_name, scope_level, scope_name,
                       target_amount, target_orders, target_visits, achieved_amount,
                       achieved_orders, achieved_visits, achievement_pct, notes, created_by,
                       created_at, updated_at))
constexpr auto JSONRules(const SalesTarget*) { return std::array{jsonx::OmitEmpty("user_name")}; }
// Computed on every read, not a column.
constexpr auto ComputedMembers(const SalesTarget*) {
  return std::array<std::string_view, 1>{"achievement_pct"};
}

// The body of create and update: an absent text is empty, an absent number 0.
struct TargetInput {
  std::string period;
  std::string role_level;
  std::optional<int64_t> user_id;
  std::string scope_level;
  std::string scope_name;
  Decimal target_amount;
  int32_t target_orders = 0;
  int32_t target_visits = 0;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(TargetInput, (),
                      (period, role_level, user_id, scope_level, scope_name, target_amount,
                       target_orders, target_visits, notes))

struct LevelSummary {
  std::string role_level;
  std::string scope_level;
  int64_t target_count = 0;
  Decimal target_amount;
  Decimal achieved_amount;
  double achievement_pct = 0;
  int64_t target_orders = 0;
  int64_t achieved_orders = 0;
  int64_t target_visits = 0;
  int64_t achieved_visits = 0;
};
BOOST_DESCRIBE_STRUCT(LevelSummary, (),
                      (role_level, scope_level, target_count, target_amount, achieved_amount,
                       achievement_pct, target_orders, achieved_orders, target_visits,
                       achieved_visits))

// The level pairing, in the summary's order.
struct LevelPair {
  std::string_view role_level;
  std::string_view scope_level;
};
inline constexpr std::array<LevelPair, 4> kLevels{{
    {"gm", "kota"},
    {"bm", "kecamatan"},
    {"spv", "kelurahan"},
    {"sales", "desa"},
}};

// The scope level paired with a role level; empty for a level outside the table.
std::string_view ScopeFor(std::string_view role_level);

// achieved / target rounded to 16 places, times 100, rounded to one place;
// 0 unless the target is above zero.
double AchievementPct(const Decimal& achieved, const Decimal& target);

}  // namespace salestargets

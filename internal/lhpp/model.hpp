#pragma once
// Collection sheets (LHPP): the sheet row as the edits lock and read it, the
// history row, and what the locking step of an edit hands over.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/jsonx/rules.hpp"

namespace lhpp {

inline constexpr std::string_view kStatusActive = "active";
inline constexpr std::string_view kStatusVoided = "voided";

// History actions.
inline constexpr std::string_view kActionCreated = "created";
inline constexpr std::string_view kActionMerged = "merged";
inline constexpr std::string_view kActionSplit = "split";
inline constexpr std::string_view kActionVoided = "voided";
inline constexpr std::string_view kActionDriverChanged = "driver_changed";
inline constexpr std::string_view kActionAssigned = "assigned";

// A sheet as LHPPGetGroup reads it, whatever its status.
struct Group {
  int64_t id = 0;
  std::string lhpp_number;
  int64_t driver_id = 0;
  std::string lhpp_date;  // YYYY-MM-DD
  std::string status;
  std::optional<int64_t> assigned_to;
  std::string assigned_at;    // "2026-04-30T08:15:00Z", "" when null
  std::string assignee_name;  // "" when none
  std::optional<std::string> voided_at;
  std::optional<int64_t> voided_by;
  std::optional<int64_t> created_by;
};
BOOST_DESCRIBE_STRUCT(Group, (), (id, lhpp_number, driver_id, lhpp_date, status, assigned_to, assigned_at, assignee_name, voided_at, voided_by, created_by))

// A sheet row locked for an edit.
struct LockedGroup {
  int64_t id = 0;
  std::string lhpp_number;
  int64_t driver_id = 0;
  std::string lhpp_date;  // YYYY-MM-DD
  std::string status;
  std::optional<std::string> voided_at;
  std::optional<int64_t> voided_by;
  std::optional<int64_t> created_by;
};
BOOST_DESCRIBE_STRUCT(LockedGroup, (), (id, lhpp_number, driver_id, lhpp_date, status, voided_at, voided_by, created_by))

struct LockedDO {
  int64_t id = 0;
  std::string do_date;  // YYYY-MM-DD
};
BOOST_DESCRIBE_STRUCT(LockedDO, (), (id, do_date))

// What an edit works on: the state at the moment its locks were granted.
struct LockedGroups {
  std::map<int64_t, LockedGroup> groups;             // by sheet id
  std::map<int64_t, std::vector<int64_t>> members;   // sheet id -> DO ids, ascending
  std::map<int64_t, std::string> do_dates;           // DO id -> YYYY-MM-DD
  std::vector<int64_t> ids;                          // the normalised sheet ids
};

// One history row; ids of 0 are stored as null, the reason trimmed.
struct HistoryEntry {
  int64_t delivery_order_id = 0;
  std::string_view action;
  int64_t from_group_id = 0;
  int64_t to_group_id = 0;
  int64_t from_driver_id = 0;
  int64_t to_driver_id = 0;
  std::string_view reason;
  int64_t changed_by = 0;
};

struct GroupCount {
  int64_t group_id = 0;
  int64_t do_count = 0;
};
BOOST_DESCRIBE_STRUCT(GroupCount, (), (group_id, do_count))

struct HistoryRow {
  int64_t id = 0;
  std::optional<int64_t> delivery_order_id;
  std::string action;
  std::optional<int64_t> from_group_id;
  std::optional<int64_t> to_group_id;
  std::optional<int64_t> from_driver_id;
  std::optional<int64_t> to_driver_id;
  std::string reason;
  std::optional<int64_t> changed_by;
  std::string created_at;  // RFC 3339 in UTC
};
BOOST_DESCRIBE_STRUCT(HistoryRow, (), (id, delivery_order_id, action, from_group_id, to_group_id, from_driver_id, to_driver_id, reason, changed_by, created_at))
// As the history read answers it: the delivery order as do_id, no time.
constexpr auto JSONRules(const HistoryRow*) {
  return std::array{jsonx::Key("delivery_order_id", "do_id"), jsonx::WriteOnly("created_at")};
}

}  // namespace lhpp

#pragma once
// The bodies of the chart of accounts and the departments.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace accounting {

// asset, liability, equity, revenue, expense.
const std::set<std::string, std::less<>>& AccountTypes();

// Absent texts are empty; absent or null flags are not given.
struct AccountInput {
  std::string code;
  std::string name;
  std::string type;
  std::string normal_balance;
  std::optional<int64_t> parent_id;
  std::optional<bool> is_postable;
  std::optional<bool> is_placeholder;
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(AccountInput, (),
                      (code, name, type, normal_balance, parent_id, is_postable, is_placeholder,
                       is_active))

struct DepartmentInput {
  std::string code;
  std::string name;
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(DepartmentInput, (), (code, name, is_active))

}  // namespace accounting

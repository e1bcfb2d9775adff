#pragma once
// The chart of accounts and the departments: each operation is one statement
// on the pool. Failures are thrown as errors::Error of the kinds in errors.hpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounting/chart/model.hpp"
#include "internal/accounting/chart/store.hpp"

namespace accounting {

class ChartService {
 public:
  explicit ChartService(std::shared_ptr<ChartStore> store);

  std::vector<Account> ListAccounts(std::optional<bool> active, const std::string& search) const;
  Account CreateAccount(const AccountInput& in) const;
  // Replaces the whole record; code and parent in the input are ignored.
  Account UpdateAccount(int64_t id, const AccountInput& in) const;
  std::vector<Department> ListDepartments(std::optional<bool> active,
                                          const std::string& search) const;
  Department CreateDepartment(const DepartmentInput& in) const;
  // The code in the input is ignored.
  Department UpdateDepartment(int64_t id, const DepartmentInput& in) const;

 private:
  std::shared_ptr<ChartStore> store_;
};

}  // namespace accounting

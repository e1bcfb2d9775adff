#pragma once
// The rules of accounting. The service opens the transactions of its write
// operations; operations of one statement run on the pool. Failures are thrown
// as errors::Error of the kinds in errors.hpp.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounting/model.hpp"
#include "internal/accounting/repository.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {

// The document counter: the next value of a key in a bucket day, incremented
// inside the given transaction, or on a statement of its own without one.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc);

  // ---- chart of accounts and departments ----
  std::vector<Account> ListAccounts(std::optional<bool> active, const std::string& search) const;
  Account CreateAccount(const AccountInput& in) const;
  // Replaces the whole record; code and parent in the input are ignored.
  Account UpdateAccount(int64_t id, const AccountInput& in) const;
  std::vector<Department> ListDepartments(std::optional<bool> active,
                                          const std::string& search) const;
  Department CreateDepartment(const DepartmentInput& in) const;
  // The code in the input is ignored.
  Department UpdateDepartment(int64_t id, const DepartmentInput& in) const;

  // ---- dates ----
  // Today in the business zone, YYYY-MM-DD.
  std::string Today() const;
  // A validated YYYY-MM-DD text as a date.
  static date::year_month_day MustDate(std::string_view text);
  // Each bound, when given, must be YYYY-MM-DD; their order is not checked.
  static void ValidateDateRange(std::string_view date_from, std::string_view date_to);

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
};

}  // namespace accounting

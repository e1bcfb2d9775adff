#pragma once
// The rules of human resources over the Store. The service keeps nothing
// between requests; failures are thrown as errors::Error (the package's
// kinds, plain texts, database errors unchanged).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/hr/errors.hpp"
#include "internal/hr/model.hpp"
#include "internal/hr/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace hr {

// The shared document counters: the next counter of the key in the bucket,
// on the handle when one is given, else in a statement of its own.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

struct EmployeePage {
  std::vector<Employee> rows;
  int64_t total = 0;
};

class Service {
 public:
  Service(std::shared_ptr<const Store> store, Seq seq, timeutil::BusinessClock loc);

  // ---- employees ----
  EmployeePage ListEmployees(const std::string& search, std::optional<bool> active,
                             const Filter& f) const;
  Employee EmployeeByID(int64_t id) const;
  Employee CreateEmployee(const EmployeeInput& in) const;
  Employee UpdateEmployee(int64_t id, const EmployeeInput& in) const;
  void DeleteEmployee(int64_t id) const;
  // The employee linked to the user, and nothing else; ErrEmployeeRequired
  // on any failure.
  Employee EmployeeByUser(int64_t user_id) const;

  // "<prefix>-<counter in pattern>" over the key's counter in the fixed
  // bucket, drawn in a statement of its own.
  std::string NextCode(std::string_view key, std::string_view prefix,
                       const char* pattern) const;

 private:
  std::shared_ptr<const Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
};

}  // namespace hr

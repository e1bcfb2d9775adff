#pragma once
// The data access of human resources, and the repository over the pool that
// implements it. Every read skips employees stamped as deleted.
//
// The operations add their methods in blocks of their own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/hr/errors.hpp"
#include "internal/hr/model.hpp"

namespace database {
class Pool;
}

namespace hr {

class Store {
 public:
  virtual ~Store() = default;

  // ---- employees ----
  // A live employee linked to the user (which one, when several are, is not
  // fixed); ErrNotFound when there is none.
  virtual EmployeeRow EmployeeByUserID(int64_t user_id) const = 0;
  // The page and the count of live employees whose name, NIK or number
  // contains the search (any case), of the given activity.
  virtual std::vector<EmployeeRow> ListEmployees(const std::string& search,
                                                 std::optional<bool> active, const Filter& f,
                                                 int64_t& total) const = 0;
  virtual EmployeeRow EmployeeByID(int64_t id) const = 0;
  // ErrEmployeeNumberCollision when the number is taken, ErrDuplicate for
  // any other unique key.
  virtual EmployeeRow CreateEmployee(const EmployeeParams& p) const = 0;
  // Every column but the number; ErrNotFound when no live row has the id.
  virtual void UpdateEmployee(const EmployeeParams& p) const = 0;
  virtual void DeleteEmployee(int64_t id) const = 0;
  // Active live employees by id.
  virtual std::vector<EmployeeRow> ActiveEmployees() const = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  EmployeeRow EmployeeByUserID(int64_t user_id) const override;
  std::vector<EmployeeRow> ListEmployees(const std::string& search, std::optional<bool> active,
                                         const Filter& f, int64_t& total) const override;
  EmployeeRow EmployeeByID(int64_t id) const override;
  EmployeeRow CreateEmployee(const EmployeeParams& p) const override;
  void UpdateEmployee(const EmployeeParams& p) const override;
  void DeleteEmployee(int64_t id) const override;
  std::vector<EmployeeRow> ActiveEmployees() const override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace hr

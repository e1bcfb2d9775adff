#pragma once
// The data access of human resources, and the repository over the pool that
// implements it. Every read skips employees stamped as deleted.
//
// The operations add their methods in blocks of their own.
#include <cstdint>
#include <memory>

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
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  EmployeeRow EmployeeByUserID(int64_t user_id) const override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace hr

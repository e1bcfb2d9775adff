/*
 * Each factory closes over shared ownership of the store and the pool, so the returned lookup
 * outlives the wiring that built it; a null pool is passed down as a null pointer.
 */
#include "cmd/server/employee_lookup.hpp"

#include <utility>

#include "internal/hr/sales_person.hpp"

namespace app {

salestracking::EmployeeLookup EmployeeLookup(std::shared_ptr<const hr::Store> employees,
                                             std::shared_ptr<database::DBTX> pool) {
  return [employees = std::move(employees), pool = std::move(pool)](int64_t user_id) -> int64_t {
    // Only an empty optional becomes ErrEmployeeRequired; whatever the lookup throws passes
    // through unchanged.
    if (auto id = hr::EmployeeOfUser(employees.get(), pool.get(), user_id)) return *id;
    throw errors::New(salestracking::ErrEmployeeRequired);
  };
}

sales::EmployeeLookup SalesEmployeeLookup(std::shared_ptr<const hr::Store> employees,
                                          std::shared_ptr<database::DBTX> pool) {
  return [employees = std::move(employees), pool = std::move(pool)](
             const sales::Context& /*ctx*/, int64_t user_id) -> int64_t {
    return hr::SalesPersonOf(employees.get(), pool.get(), user_id);
  };
}

}  // namespace app

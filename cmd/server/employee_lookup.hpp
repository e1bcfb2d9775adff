#pragma once
// The employee lookups of sales and sales tracking over human resources'
// (internal/hr/sales_person.hpp, where the rules live).
#include <memory>

#include "internal/hr/store.hpp"
#include "internal/sales/orders/inputs.hpp"
#include "internal/salestracking/service.hpp"

namespace database {
class DBTX;
}

namespace app {

// In this order: the employee linked to the user; else the live employee
// with the lowest id whose e-mail equals the user's (trimmed, any case), then
// linked to the user unless another user holds it; else a new employee
// "EMP-SALES-%04d" over the user id; else hr::ErrNotFound, the cause dropped.
// Without a pool only the linked employee is found.
sales::EmployeeLookup SalesEmployeeLookup(std::shared_ptr<const hr::Store> employees,
                                          std::shared_ptr<database::DBTX> pool);

// Sales tracking's lookup, which reads only: the employee linked to the
// user; else the live employee with the lowest id whose e-mail equals the
// user's ignoring letter case; else salestracking::ErrEmployeeRequired.
// Without a pool only the linked employee is found.
salestracking::EmployeeLookup EmployeeLookup(std::shared_ptr<const hr::Store> employees,
                                             std::shared_ptr<database::DBTX> pool);

}  // namespace app

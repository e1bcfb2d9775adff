#pragma once
// The employee behind a signed-in user, for the flows that record who acted
// (a sales order's sales person, sales tracking). Both run on the pool, never
// inside the caller's transaction, so whatever they link or create stays even
// when the caller's write then fails.
#include <cstdint>
#include <optional>

#include "internal/hr/store.hpp"

namespace database {
class DBTX;
}

namespace hr {

// In this order: the employee linked to the user; else the live employee
// with the lowest id whose e-mail equals the user's (trimmed, any case), then
// linked to the user unless another user holds it; else a new employee
// "EMP-SALES-%04d" over the user id; else ErrNotFound, the cause dropped.
// Without a pool only the linked employee is found.
int64_t SalesPersonOf(const Store* employees, database::DBTX* pool, int64_t user_id);

// Reads only: the employee linked to the user; else the live employee with
// the lowest id whose e-mail equals the user's ignoring letter case; else
// none. Without a pool only the linked employee is found. A failed read is
// thrown as what it is, never read as no employee.
std::optional<int64_t> EmployeeOfUser(const Store* employees, database::DBTX* pool,
                                      int64_t user_id);

}  // namespace hr

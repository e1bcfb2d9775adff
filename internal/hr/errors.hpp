#pragma once
// The error values of human resources, compared by identity through any
// wrapping.
#include <array>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace hr {

// Single-row reads, updates and deletes when no live row matches.
inline const errors::Kind ErrNotFound{"not found"};
// A write that violates a unique key.
inline const errors::Kind ErrDuplicate{"duplicate value"};
inline const errors::Kind ErrAlreadyClockedIn{"already clocked in today"};
inline const errors::Kind ErrNotClockedIn{"not clocked in today"};
inline const errors::Kind ErrDateRange{"end_date must be >= start_date"};
inline const errors::Kind ErrLeaveNotPending{"leave is not pending"};
inline const errors::Kind ErrPayrollNotDraft{"only a draft payroll can be approved"};
// The caller has no linked employee.
inline const errors::Kind ErrEmployeeRequired{"employee record required"};
inline const errors::Kind ErrLeaveForOther{
    "filing leave for another employee requires hr.leaves.store.any"};
inline const errors::Kind ErrSelfApproval{"cannot approve your own leave"};
// The values the employees table's checks allow.
inline constexpr std::array<std::string_view, 7> kDepartments = {
    "management", "sales", "finance", "warehouse", "hr", "it", "operations"};
inline constexpr std::array<std::string_view, 4> kEmploymentTypes = {"permanent", "contract",
                                                                     "freelance", "intern"};
// A department or an employment type outside its list: the text of the
// table's check, which the answer pairs with the field.
inline const errors::Kind ErrDepartmentNotAllowed{"One of the submitted values is not allowed."};
inline const errors::Kind ErrEmploymentTypeNotAllowed{
    "One of the submitted values is not allowed."};
// The number an insert used is taken already (drawn or supplied).
inline const errors::Kind ErrEmployeeNumberCollision{"employee number allocation collided"};

}  // namespace hr

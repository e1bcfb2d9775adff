#pragma once
// The sales-tracking error values. The error answer recognises them by
// identity through any depth of wrapping, never by text.
#include "pkg/errors/errors.hpp"

namespace salestracking {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrEmployeeRequired{"employee record required"};
inline const errors::Kind ErrCustomerRequired{"customer_id is required"};
inline const errors::Kind ErrNotCheckable{"visit is not checkable"};
inline const errors::Kind ErrNotYours{"visit does not belong to you"};
inline const errors::Kind ErrCannotSchedule{"you cannot schedule this visit type"};

// Answered 400 with their own text by the shared safe-error step.
inline const errors::Kind ErrVisitDateRequired{"visit_date is required"};
inline const errors::Kind ErrPurposeRequired{"purpose is required"};
inline const errors::Kind ErrVisitType{"visit_type must be routine or billing"};
inline const errors::Kind ErrActivityDateRequired{"activity_date is required"};
inline const errors::Kind ErrActivityTypeRequired{"activity_type is required"};
inline const errors::Kind ErrNameRequired{"name is required"};
inline const errors::Kind ErrPlannedCustomersRequired{"planned_customers is required"};
inline const errors::Kind ErrLocationsRequired{"locations is required"};

}  // namespace salestracking

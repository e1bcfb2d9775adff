#pragma once
// The sales-tracking error values, recognised by identity through any depth of
// wrapping, never by text; those a client is told of carry their answer.
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace salestracking {

inline constexpr std::string_view kEmployeeRequiredText =
    "Akun ini belum terhubung ke data karyawan (employees) — hubungi HR untuk menautkannya";

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrEmployeeRequired{
    "employee record required",
    {422, httpresponse::kValidationError, kEmployeeRequiredText}};
inline const errors::Kind ErrCustomerRequired{"customer_id is required",
                                              {400, httpresponse::kValidationError}};
inline const errors::Kind ErrNotCheckable{"visit is not checkable",
                                          {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrNotYours{"visit does not belong to you",
                                      {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrCannotSchedule{"you cannot schedule this visit type",
                                            {403, httpresponse::kForbidden}};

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

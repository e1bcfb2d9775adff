#pragma once
// The error values of human resources, compared by identity through any
// wrapping, each with its answer (status, code, fixed message or its own text).
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"
#include "pkg/httpresponse/detailed.hpp"

namespace hr {

// Single-row reads, updates and deletes when no live row matches.
inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
// A write that violates a unique key.
inline const errors::Kind ErrDuplicate{"duplicate value",
                                       {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrAlreadyClockedIn{"already clocked in today",
                                              {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrNotClockedIn{"not clocked in today",
                                          {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrDateRange{"end_date must be >= start_date",
                                       {400, httpresponse::kValidationError}};
inline const errors::Kind ErrLeaveNotPending{"leave is not pending",
                                             {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrPayrollNotDraft{"only a draft payroll can be approved",
                                             {409, httpresponse::kBusinessRuleViolation}};
// The caller has no linked employee.
inline const errors::Kind ErrEmployeeRequired{"employee record required",
                                              {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrLeaveForOther{
    "filing leave for another employee requires hr.leaves.store.any",
    {403, httpresponse::kForbidden}};
inline const errors::Kind ErrSelfApproval{"cannot approve your own leave",
                                          {409, httpresponse::kBusinessRuleViolation}};
// A journal accounting refused to post for a payslip: the request's fault,
// answered by its text whatever answer accounting gives its own value.
inline const errors::Kind ErrJournalRefused{"journal refused",
                                            {400, httpresponse::kValidationError}};
// The values the employees table's checks allow.
inline constexpr std::array<std::string_view, 7> kDepartments = {
    "management", "sales", "finance", "warehouse", "hr", "it", "operations"};
inline constexpr std::array<std::string_view, 4> kEmploymentTypes = {"permanent", "contract",
                                                                     "freelance", "intern"};
// A value an employees column would refuse, found by the service (or, for a
// user that does not exist, by the insert): the shared text of the database's
// refusal, with the field and what it must be as the answer's details.
inline const errors::Kind ErrFieldRefused{"field refused", {400, httpresponse::kValidationError}};
class FieldRefused : public httpresponse::DetailedError {
 public:
  FieldRefused(std::string_view message, const std::string& field, const std::string& rule)
      : DetailedError(ErrFieldRefused, std::string(message), {{field, {rule}}}) {}
  errors::ErrorPtr Clone() const override { return std::make_shared<FieldRefused>(*this); }
};
inline constexpr std::string_view kNotAllowed = "One of the submitted values is not allowed.";
inline constexpr std::string_view kTooLong = "One of the submitted values is too long.";
inline constexpr std::string_view kOutOfRange = "One of the submitted numbers is out of range.";
inline constexpr std::string_view kNoSuchRecord = "A referenced record does not exist.";
inline constexpr std::string_view kTaken = "A record with this value already exists.";
// The number an insert used is taken already (drawn or supplied): the
// server's failure.
inline const errors::Kind ErrEmployeeNumberCollision{
    "employee number allocation collided",
    {500, httpresponse::kInternalError, httpresponse::kSomethingWentWrong}};

}  // namespace hr

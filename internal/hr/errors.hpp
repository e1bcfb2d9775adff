#pragma once
// The error values of human resources, compared by identity through any
// wrapping.
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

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
// A value an employees column would refuse, found by the service (or, for a
// user that does not exist, by the insert): the shared text of the database's
// refusal, and the field with what it must be.
class FieldRefused : public std::exception {
 public:
  FieldRefused(std::string_view message, std::string field, std::string rule)
      : message_(message), field_(std::move(field)), rule_(std::move(rule)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Field() const { return field_; }
  const std::string& Rule() const { return rule_; }

 private:
  std::string message_, field_, rule_;
};
inline constexpr std::string_view kNotAllowed = "One of the submitted values is not allowed.";
inline constexpr std::string_view kTooLong = "One of the submitted values is too long.";
inline constexpr std::string_view kOutOfRange = "One of the submitted numbers is out of range.";
inline constexpr std::string_view kNoSuchRecord = "A referenced record does not exist.";
inline constexpr std::string_view kTaken = "A record with this value already exists.";
// The number an insert used is taken already (drawn or supplied).
inline const errors::Kind ErrEmployeeNumberCollision{"employee number allocation collided"};

}  // namespace hr

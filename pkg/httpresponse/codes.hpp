#pragma once
// The error codes of the error body, light enough for a domain's error kinds
// to name their answers with (errors::Answer) without the rest of the package.
#include <string_view>

namespace httpresponse {

using ErrorCode = std::string_view;
inline constexpr ErrorCode kValidationError = "VALIDATION_ERROR";
inline constexpr ErrorCode kAuthenticationRequired = "AUTHENTICATION_REQUIRED";
inline constexpr ErrorCode kForbidden = "FORBIDDEN";
inline constexpr ErrorCode kAccountDisabled = "ACCOUNT_DISABLED";
inline constexpr ErrorCode kEmailNotVerified = "EMAIL_NOT_VERIFIED";
inline constexpr ErrorCode kNotFound = "NOT_FOUND";
inline constexpr ErrorCode kConflict = "CONFLICT";
inline constexpr ErrorCode kBusinessRuleViolation = "BUSINESS_RULE_VIOLATION";
inline constexpr ErrorCode kRateLimited = "RATE_LIMITED";
inline constexpr ErrorCode kInternalError = "INTERNAL_ERROR";
// The router's answer for a path that exists under another method.
inline constexpr ErrorCode kMethodNotAllowed = "METHOD_NOT_ALLOWED";

}  // namespace httpresponse

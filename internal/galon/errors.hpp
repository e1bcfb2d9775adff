#pragma once
// The galon error values. The error answer recognises them by identity
// through any depth of wrapping, never by text.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace galon {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrInvalidStatus{
    "invalid galon transaction status",
    {409, httpresponse::kBusinessRuleViolation, "invalid galon transaction status"}};
// A refusal of the payment gateway behind the QRIS port, whatever answer it
// has where it comes from: 400 with its text, as any failure without a value.
inline const errors::Kind ErrQRISRefused{"qris gateway refused"};

// Accounting's refusal of the journal of a sale or a deposit refund, with
// accounting's text.
inline const errors::Kind ErrJournalRefused{"journal refused",
    {400, httpresponse::kValidationError}};

}  // namespace galon

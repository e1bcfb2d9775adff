#pragma once
// The purchasing error values. Services and repositories throw them bare or
// wrapped; each carries its answer (status, code, fixed message or the
// error's own text), recognised by identity through any depth of wrapping.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace purchasing {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrItemsRequired{"items are required",
                                           {400, httpresponse::kValidationError}};
inline const errors::Kind ErrNotDraft{"po is not draft",
                                      {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrCannotCancel{"po cannot be cancelled",
                                          {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrSupplierRequired{"supplier is required",
                                              {400, httpresponse::kValidationError}};
inline const errors::Kind ErrPaymentExceedsDebt{"Jumlah pembayaran melebihi sisa hutang",
                                                {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrVoucherUnavailable{"voucher tidak tersedia",
                                                {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrNotApproved{"po is not approved",
                                         {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrDebtNotOpen{"po belum disetujui \u2014 hutang belum ada",
                                         {409, httpresponse::kBusinessRuleViolation}};
// An amount beyond any number (decimal::ErrOverflow, which each folder answers
// its own way), answered as the database answers one beyond its column.
inline const errors::Kind ErrAmountOutOfRange{
    "amount out of range",
    {400, httpresponse::kValidationError, "One of the submitted numbers is out of range."}};
// A journal accounting refused to post for a payment: the request's fault,
// answered by its text whatever answer accounting gives its own value.
inline const errors::Kind ErrJournalRefused{"journal refused",
                                            {400, httpresponse::kValidationError}};
// Answered by the rendering proxy, never by the purchasing handlers.
inline const errors::Kind ErrAlreadyPrinted{
    "PO ini sudah pernah dicetak \u2014 cetak ulang hanya oleh admin/owner"};

}  // namespace purchasing

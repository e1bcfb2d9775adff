#pragma once
// The collection-sheet error values, recognised by identity through any depth
// of wrapping, each with its answer: a missing sheet 404 "LHPP tidak
// ditemukan", a refusal 422 and a conflict 409 with the error's whole text.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace lhpp {

namespace answer {
inline constexpr errors::Answer kMissing{404, httpresponse::kNotFound, "LHPP tidak ditemukan"};
inline constexpr errors::Answer kRefused{422, httpresponse::kBusinessRuleViolation};
inline constexpr errors::Answer kConflict{409, httpresponse::kConflict};
}  // namespace answer

inline const errors::Kind ErrGroupNotFound{"LHPP tidak ditemukan", answer::kMissing};
inline const errors::Kind ErrDONotInGroup{"DO tidak ditemukan dalam LHPP ini", answer::kRefused};
inline const errors::Kind ErrBusy{"LHPP sedang berubah; coba lagi", answer::kConflict};
// A re-dispatch to another driver of a delivery order whose sheet holds others.
inline const errors::Kind ErrSharedGroup{
    "DO ini sudah masuk LHPP bersama DO lain; pisahkan dulu sebelum ganti driver"};
// "lhpp: bad group date \"<text>\": <cause>".
inline const errors::Kind ErrBadGroupDate{"lhpp: bad group date"};
// The views' not-found, answered like ErrGroupNotFound.
inline const errors::Kind ErrViewNotFound{"lhpp tidak ditemukan", answer::kMissing};
inline const errors::Kind ErrNoInvoice{"invoice untuk DO ini belum terbit", answer::kRefused};
inline const errors::Kind ErrBadAmount{"nominal pembayaran tidak valid", answer::kRefused};
inline const errors::Kind ErrAboveSisa{"nominal melebihi sisa tagihan DO ini", answer::kRefused};
// Billing-visit sheets.
inline const errors::Kind ErrInvoiceNotInSheet{
    "invoice tidak ditemukan dalam LHPP ini", answer::kRefused};
inline const errors::Kind ErrEmployeeRequired{"employee record required", answer::kRefused};
// Edit refusals.
inline const errors::Kind ErrMergeTooFew{"merge butuh minimal dua LHPP", answer::kRefused};
inline const errors::Kind ErrMergeTarget{
    "LHPP tujuan harus termasuk daftar yang digabung", answer::kRefused};
inline const errors::Kind ErrMergeDrivers{
    "semua LHPP yang digabung harus punya driver yang sama", answer::kRefused};
inline const errors::Kind ErrMergeNothing{
    "tidak ada DO yang bisa dipindahkan ke LHPP tujuan", answer::kRefused};
inline const errors::Kind ErrSplitNothing{"pilih minimal satu DO untuk dipisah", answer::kRefused};
inline const errors::Kind ErrManyMembers{
    "LHPP ini sudah berisi beberapa DO; pisahkan dulu sebelum ganti driver", answer::kRefused};
inline const errors::Kind ErrVoided{"LHPP ini sudah dibatalkan", answer::kRefused};
inline const errors::Kind ErrDriverRequired{"driver_id wajib diisi", answer::kRefused};
inline const errors::Kind ErrNoMembers{"LHPP ini tidak punya DO"};
inline const errors::Kind ErrDOElsewhere{"DO ini sudah masuk LHPP lain", answer::kConflict};
// Finance's answers to a payment made on a sheet, as the sheets answer them:
// an invoice finance does not know as a missing sheet, a refused payment (an
// amount above what is owed, an unknown method, an invoice not payable) as
// the sheets' own refusal with finance's text.
inline const errors::Kind ErrInvoiceUnknown{"invoice not found", answer::kMissing};
inline const errors::Kind ErrPaymentRefused{"payment refused", answer::kRefused};
// Finance's error as a value of the sheets, with finance's text: one of the
// two above, or for finance's other values a failure of the server's own
// (none of finance's answers).
errors::Error AsSheetError(const errors::Error& finance_error);
// The caller stopped waiting during a pause of the retry frame.
inline const errors::Kind ErrCancelled{"context canceled"};

}  // namespace lhpp

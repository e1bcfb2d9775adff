#pragma once
// The finance error values, each with its answer. Operations throw them bare
// or wrapped; the shared mapping recognises them by identity through any depth
// of wrapping, never by text. The accounting-period handlers answer the same
// way, so their values live here too.
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace finance {

namespace answer {
inline constexpr errors::Answer kNotFound{404, httpresponse::kNotFound, "Not found"};
inline constexpr errors::Answer kForbidden{403, httpresponse::kForbidden, "Forbidden"};
// The business rules: 409 with the error's whole text, wrapping included.
inline constexpr errors::Answer kRule{409, httpresponse::kBusinessRuleViolation};
// A refused input: 400 with the error's whole text.
inline constexpr errors::Answer kInput{400, httpresponse::kValidationError};
}  // namespace answer

inline const errors::Kind ErrNotFound{"not found", answer::kNotFound};
inline const errors::Kind ErrForbidden{"forbidden", answer::kForbidden};
inline const errors::Kind ErrNoStoreScope{"cashflow: no store scope on context",
                                         answer::kForbidden};
inline const errors::Kind ErrSONotInvoiceable{"SO must be confirmed or delivered", answer::kRule};
inline const errors::Kind ErrOverpayment{"Jumlah pembayaran melebihi sisa tagihan", answer::kRule};
inline const errors::Kind ErrPayableTypeNoAdditional{
    "payable type does not support additional payments", answer::kRule};
inline const errors::Kind ErrInvoiceNotUnpaid{"invoice must be unpaid", answer::kRule};
inline const errors::Kind ErrInvoiceHasPayment{"invoice has a payment", answer::kRule};
inline const errors::Kind ErrInvoiceCreationHistoryMissing{"invoice creation history is required",
                                                           answer::kRule};
inline const errors::Kind ErrAccountingPeriodLocked{"accounting period is locked", answer::kRule};
inline const errors::Kind ErrGeneratedCashflowImmutable{"generated cashflow is immutable",
                                                        answer::kRule};
// The constraints the database's period and cashflow guards name when they refuse.
inline constexpr std::string_view kPeriodLockedConstraint = "accounting_period_locked";
inline constexpr std::string_view kGeneratedImmutableConstraint = "generated_cashflow_immutable";
inline const errors::Kind ErrOnlyGeneratedReversible{"only generated cashflows can be reversed",
                                                     answer::kRule};
inline const errors::Kind ErrPeriodHasBlockingIssues{
    "accounting period has blocking journal issues", answer::kRule};
inline const errors::Kind ErrInvoiceNotPayable{"invoice is not payable", answer::kInput};
inline const errors::Kind ErrCashflowAlreadyReversed{"cashflow already reversed", answer::kInput};
inline const errors::Kind ErrInvalidDate{"date must use YYYY-MM-DD format", answer::kInput};
inline const errors::Kind ErrInvalidAccountingPeriod{"invalid accounting period", answer::kInput};
inline const errors::Kind ErrInvalidPaymentMethod{
    "payment_method must be cash, transfer, giro, cheque, qris or kartu", answer::kInput};

// ---- accounting periods ----
inline const errors::Kind ErrAccountingPeriodsUnavailable{"accounting periods unavailable",
                                                          answer::kInput};
inline const errors::Kind ErrReopenReasonRequired{"alasan pembukaan kembali periode wajib diisi",
                                                  answer::kInput};

// The constraint name of the closed-shift guard's refusal (SQLSTATE 23514).
inline constexpr const char* kShiftOpenConstraint = "cashier_shift_open";
// That refusal of a write to an order or a payment.
inline const errors::Kind ErrShiftClosed{
    "cashier shift is closed",
    {409, httpresponse::kBusinessRuleViolation,
     "Cashier shift is closed; payment cannot be recorded"}};
// The unique index that allows one invoice per order.
inline constexpr const char* kInvoicePerOrderIndex = "invoices_sales_order_unique_idx";

// Payment vouchers: refused input answers 400 with the text, a refused
// transition 409 FORBIDDEN with the text.
inline const errors::Kind ErrVoucherHeaderRequired{"payee and voucher_date are required",
                                                   answer::kInput};
inline const errors::Kind ErrVoucherLinesRequired{
    "account_id and at least one allocation line are required", answer::kInput};
inline const errors::Kind ErrVoucherDate{"voucher_date must be YYYY-MM-DD", answer::kInput};
inline const errors::Kind ErrVoucherLine{"allocation lines need account_id and positive amount",
                                         answer::kInput};
inline const errors::Kind ErrVoucherNotDraft{"only draft vouchers can be posted",
                                             {409, httpresponse::kForbidden}};
inline const errors::Kind ErrVoucherNotPosted{"only posted vouchers can be voided",
                                              {409, httpresponse::kForbidden}};

// The guards' refusals as the cash accounts, balances and payment vouchers
// answer them: 409 FORBIDDEN with a fixed Indonesian text.
inline const errors::Kind ErrLedgerPeriodLocked{
    "accounting period is locked",
    {409, httpresponse::kForbidden, "Periode akuntansi untuk transaksi ini sudah dikunci."}};
inline const errors::Kind ErrLedgerGeneratedImmutable{
    "generated cashflow is immutable",
    {409, httpresponse::kForbidden, "Jurnal yang dihasilkan sistem tidak dapat diubah."}};

}  // namespace finance

#pragma once
// The finance error values. Operations throw them bare or wrapped; the error
// answers recognise them by identity through any depth of wrapping, never by
// text. The accounting-period handlers answer through the same mapper, so
// their values live here too.
#include "pkg/errors/errors.hpp"

namespace finance {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrForbidden{"forbidden"};
inline const errors::Kind ErrNoStoreScope{"cashflow: no store scope on context"};
inline const errors::Kind ErrSONotInvoiceable{"SO must be confirmed or delivered"};
inline const errors::Kind ErrOverpayment{"Jumlah pembayaran melebihi sisa tagihan"};
inline const errors::Kind ErrPayableTypeNoAdditional{
    "payable type does not support additional payments"};
inline const errors::Kind ErrInvoiceNotUnpaid{"invoice must be unpaid"};
inline const errors::Kind ErrInvoiceHasPayment{"invoice has a payment"};
inline const errors::Kind ErrInvoiceCreationHistoryMissing{"invoice creation history is required"};
inline const errors::Kind ErrAccountingPeriodLocked{"accounting period is locked"};
inline const errors::Kind ErrGeneratedCashflowImmutable{"generated cashflow is immutable"};
// The constraints the database's period and cashflow guards name when they refuse.
inline constexpr std::string_view kPeriodLockedConstraint = "accounting_period_locked";
inline constexpr std::string_view kGeneratedImmutableConstraint = "generated_cashflow_immutable";
inline const errors::Kind ErrOnlyGeneratedReversible{"only generated cashflows can be reversed"};
inline const errors::Kind ErrPeriodHasBlockingIssues{
    "accounting period has blocking journal issues"};
// Answered 400 by the shared step with their own text.
inline const errors::Kind ErrInvoiceNotPayable{"invoice is not payable"};
inline const errors::Kind ErrCashflowAlreadyReversed{"cashflow already reversed"};
inline const errors::Kind ErrInvalidDate{"date must use YYYY-MM-DD format"};
inline const errors::Kind ErrInvalidAccountingPeriod{"invalid accounting period"};
inline const errors::Kind ErrInvalidPaymentMethod{
    "payment_method must be cash, transfer, giro, cheque, qris or kartu"};

// ---- accounting periods (answered 400 by the shared step with their own text) ----
inline const errors::Kind ErrAccountingPeriodsUnavailable{"accounting periods unavailable"};
inline const errors::Kind ErrReopenReasonRequired{"alasan pembukaan kembali periode wajib diisi"};

// The constraint name of the closed-shift guard's refusal (SQLSTATE 23514).
inline constexpr const char* kShiftOpenConstraint = "cashier_shift_open";
// The unique index that allows one invoice per order.
inline constexpr const char* kInvoicePerOrderIndex = "invoices_sales_order_unique_idx";

// Payment vouchers: refused input answers 400 with the text, a refused
// transition 409 FORBIDDEN with the text.
inline const errors::Kind ErrVoucherHeaderRequired{"payee and voucher_date are required"};
inline const errors::Kind ErrVoucherLinesRequired{
    "account_id and at least one allocation line are required"};
inline const errors::Kind ErrVoucherDate{"voucher_date must be YYYY-MM-DD"};
inline const errors::Kind ErrVoucherLine{"allocation lines need account_id and positive amount"};
inline const errors::Kind ErrVoucherNotDraft{"only draft vouchers can be posted"};
inline const errors::Kind ErrVoucherNotPosted{"only posted vouchers can be voided"};

}  // namespace finance

#pragma once
// The sales error values. Services and repositories throw them bare or
// wrapped ("invalid checkout: choose an active warehouse"); each carries the
// answer a client gets for it (the shared mapping answers the outermost
// value that has one), and code recognises them by identity, never by text.
#include <exception>
#include <optional>
#include <utility>

#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace sales {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrGatewayDisabled{
    "payment gateway is disabled",
    {503, httpresponse::kInternalError, "Payment gateway is unavailable"}};
inline const errors::Kind ErrVoidAdminOnly{
    "hanya admin/owner yang dapat membatalkan transaksi POS", {403, httpresponse::kForbidden}};
inline const errors::Kind ErrFulfilmentForbidden{
    "hanya staf gudang atau superadmin yang berhak memproses pengemasan dan penyelesaian "
    "pengiriman pesanan", {403, httpresponse::kForbidden}};
inline const errors::Kind ErrVoidNotPOS{"void hanya untuk transaksi POS", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrPickupPaymentNotAllowed{
    "hanya pesanan ambil di toko atau POS yang dapat dicatat pembayarannya di kasir", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrUnpaidTransfer{
    "pesanan transfer belum lunas; pembayaran harus diselesaikan sebelum pesanan dapat dikemas "
    "atau dikirim", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrGatewayNotAllowed{
    "metode pembayaran COD atau status pesanan selesai tidak dapat membayar lewat online payment "
    "gateway", {400, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidStatus{"invalid order status", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrNotDraft{"order is not draft", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrCannotCancel{"order cannot be cancelled", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrHasPayments{
    "order already has payments \u2014 cancel is not allowed; use the return/refund flow", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrOrderCancelled{"order is cancelled", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrStockInsufficient{"stock insufficient", {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrVoucherNotUsable{"voucher is not usable",
                                              {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrItemsRequired{"items are required", {400, httpresponse::kValidationError}};
inline const errors::Kind ErrCustomerRequired{"customer is required", {400, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidCheckout{"invalid checkout",
                                             {400, httpresponse::kValidationError}};
// Without an answer of their own: 400 with their text, as any request's fault.
inline const errors::Kind ErrCustomerCodeTaken{"customer code already taken"};
inline const errors::Kind ErrSnapRefUnknown{"snap order reference unknown to the gateway"};
inline const errors::Kind ErrGatewayTimeout{"payment gateway request timed out"};

// The constraint name of the closed-shift guard's refusal (SQLSTATE 23514).
inline constexpr const char* kShiftOpenConstraint = "cashier_shift_open";
// That refusal as sales meets it (ShiftRefusal): it wins over any sales value
// the same error wraps.
inline const errors::Kind ErrShiftClosed{
    "cashier shift is closed",
    {409, httpresponse::kBusinessRuleViolation,
     "Cashier shift is closed; use the authorized correction workflow"}};
// A value of another domain met through a port (FromPort): sales answers it
// as any failure without a value of its own, whatever answer its domain
// gives it.
inline const errors::Kind ErrOtherDomain{"refused by another domain"};

// The closed-shift guard's refusal anywhere in err's chain as ErrShiftClosed
// (its cause the whole chain, so the database error stays readable); none for
// any other error.
std::optional<errors::Error> ShiftRefusal(const std::exception& err);
// err, with the same text, as a value of `kind` whose cause is only the part
// of err's chain that no kind answers (a database failure in it stays one).
errors::Error Recast(const std::exception& err, const errors::Kind& kind);

// Runs a call into another domain's port. What it throws enters sales as a
// sales value: the closed-shift refusal as ErrShiftClosed, a value its domain
// answers as ErrOtherDomain; anything else unchanged.
template <class F>
decltype(auto) FromPort(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const std::exception& e) {
    if (auto shift = ShiftRefusal(e)) throw *std::move(shift);
    if (errors::AnsweredKind(e) != nullptr) throw Recast(e, ErrOtherDomain);
    throw;
  }
}

// Other helpers' errors: add below in a block of your own.

// ---- invoices and payments (invoices) ----
// The gateway's reported gross is not the invoice's amount rounded to whole units.
inline const errors::Kind ErrGrossMismatch{"gross_amount does not match invoice total"};

// ---- payment gateway ----
// A notification whose signature does not match the server key.
inline const errors::Kind ErrInvalidSignature{
    "invalid midtrans signature",
    {401, httpresponse::kAuthenticationRequired, "Invalid notification signature"}};
// A settlement or failure notification for a reference no invoice holds.
inline const errors::Kind ErrUnknownOrderReference{
    "unknown snap order reference", {404, httpresponse::kNotFound, "Unknown order reference"}};
// A notification's gross that is not the invoice's (ErrGrossMismatch as the
// webhook answers it; the polls answer that one with its text).
inline const errors::Kind ErrAmountMismatch{
    "notification amount mismatch",
    {409, httpresponse::kBusinessRuleViolation, "Amount mismatch"}};
// Any other failure of a notification: the server's, whatever sales value it
// wraps.
inline const errors::Kind ErrNotificationFailed{"notification not settled"};

}  // namespace sales

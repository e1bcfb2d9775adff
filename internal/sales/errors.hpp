#pragma once
// The sales error values. Services and repositories throw them bare or
// wrapped ("invalid checkout: choose an active warehouse"); the handlers
// recognise them by identity through any depth of wrapping, never by text.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace sales {

// In the order in which the error mapping tests them.
inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrGatewayDisabled{"payment gateway is disabled"};
inline const errors::Kind ErrVoidAdminOnly{
    "hanya admin/owner yang dapat membatalkan transaksi POS"};
inline const errors::Kind ErrFulfilmentForbidden{
    "hanya staf gudang atau superadmin yang berhak memproses pengemasan dan penyelesaian "
    "pengiriman pesanan"};
inline const errors::Kind ErrVoidNotPOS{"void hanya untuk transaksi POS"};
inline const errors::Kind ErrPickupPaymentNotAllowed{
    "hanya pesanan ambil di toko atau POS yang dapat dicatat pembayarannya di kasir"};
inline const errors::Kind ErrUnpaidTransfer{
    "pesanan transfer belum lunas; pembayaran harus diselesaikan sebelum pesanan dapat dikemas "
    "atau dikirim"};
inline const errors::Kind ErrGatewayNotAllowed{
    "metode pembayaran COD atau status pesanan selesai tidak dapat membayar lewat online payment "
    "gateway"};
inline const errors::Kind ErrInvalidStatus{"invalid order status"};
inline const errors::Kind ErrNotDraft{"order is not draft"};
inline const errors::Kind ErrCannotCancel{"order cannot be cancelled"};
inline const errors::Kind ErrHasPayments{
    "order already has payments \u2014 cancel is not allowed; use the return/refund flow"};
inline const errors::Kind ErrOrderCancelled{"order is cancelled"};
inline const errors::Kind ErrStockInsufficient{"stock insufficient"};
inline const errors::Kind ErrVoucherNotUsable{"voucher is not usable",
                                              {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrItemsRequired{"items are required"};
inline const errors::Kind ErrCustomerRequired{"customer is required"};
inline const errors::Kind ErrInvalidCheckout{"invalid checkout",
                                             {400, httpresponse::kValidationError}};
// Answered by the shared step (no mapping row of their own).
inline const errors::Kind ErrCustomerCodeTaken{"customer code already taken"};
inline const errors::Kind ErrSnapRefUnknown{"snap order reference unknown to the gateway"};
inline const errors::Kind ErrGatewayTimeout{"payment gateway request timed out"};

// The constraint name of the closed-shift guard's refusal (SQLSTATE 23514).
inline constexpr const char* kShiftOpenConstraint = "cashier_shift_open";

// Other helpers' errors: add below in a block of your own.

// ---- invoices and payments (invoices) ----
// The gateway's reported gross is not the invoice's amount rounded to whole units.
inline const errors::Kind ErrGrossMismatch{"gross_amount does not match invoice total"};

// ---- payment gateway ----
// A notification whose signature does not match the server key.
inline const errors::Kind ErrInvalidSignature{"invalid midtrans signature"};
// A settlement or failure notification for a reference no invoice holds.
inline const errors::Kind ErrUnknownOrderReference{"unknown snap order reference"};

}  // namespace sales

#pragma once
// The purchasing error values. Services and repositories throw them bare or
// wrapped; RespondErr recognises them by identity through any depth of
// wrapping, never by text.
#include "pkg/errors/errors.hpp"

namespace purchasing {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrItemsRequired{"items are required"};
inline const errors::Kind ErrNotDraft{"po is not draft"};
inline const errors::Kind ErrCannotCancel{"po cannot be cancelled"};
inline const errors::Kind ErrSupplierRequired{"supplier is required"};
inline const errors::Kind ErrPaymentExceedsDebt{"Jumlah pembayaran melebihi sisa hutang"};
inline const errors::Kind ErrVoucherUnavailable{"voucher tidak tersedia"};
inline const errors::Kind ErrNotApproved{"po is not approved"};
inline const errors::Kind ErrDebtNotOpen{"po belum disetujui \u2014 hutang belum ada"};
// Answered by the rendering proxy, never by RespondErr.
inline const errors::Kind ErrAlreadyPrinted{
    "PO ini sudah pernah dicetak \u2014 cetak ulang hanya oleh admin/owner"};

}  // namespace purchasing

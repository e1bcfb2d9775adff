#pragma once
// The warehouse-deposit error values. The error answer recognises them by
// identity through any depth of wrapping and answers their own texts.
#include "pkg/errors/errors.hpp"

namespace deposits {

inline const errors::Kind ErrNotFound{"warehouse deposit not found"};
inline const errors::Kind ErrNotPending{"setoran sudah diterima atau tidak dalam status pending"};
inline const errors::Kind ErrWarehouseRequired{"gudang wajib dipilih"};
inline const errors::Kind ErrDriverRequired{"driver wajib dipilih"};
inline const errors::Kind ErrPaymentsRequired{"pilih minimal satu pembayaran untuk disetor"};
inline const errors::Kind ErrPaymentsInvalid{
    "salah satu pembayaran yang dipilih sudah tidak valid untuk disetor (mungkin sudah disetor "
    "oleh proses lain)"};

}  // namespace deposits

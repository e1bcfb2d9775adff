#pragma once
// The requisition error values. The error answer recognises them by identity
// through any depth of wrapping, never by text.
#include "pkg/errors/errors.hpp"

namespace requisitions {

inline const errors::Kind ErrNotFound{"pengajuan tidak ditemukan"};
inline const errors::Kind ErrItemsRequired{
    "minimal satu barang harus diajukan"};
inline const errors::Kind ErrProductRequired{"produk wajib dipilih"};
inline const errors::Kind ErrQuantityInvalid{"jumlah harus lebih dari 0"};
inline const errors::Kind ErrAlreadyReviewed{"pengajuan sudah direview"};
inline const errors::Kind ErrStoreRequired{"toko wajib diisi"};

} // namespace requisitions

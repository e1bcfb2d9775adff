#pragma once
// The requisition error values, recognised by identity through any depth of
// wrapping, never by text; those a client is told of carry their answer.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace requisitions {

inline const errors::Kind ErrNotFound{"pengajuan tidak ditemukan", {404, httpresponse::kNotFound}};
inline const errors::Kind ErrItemsRequired{
    "minimal satu barang harus diajukan"};
inline const errors::Kind ErrProductRequired{"produk wajib dipilih"};
inline const errors::Kind ErrQuantityInvalid{"jumlah harus lebih dari 0"};
inline const errors::Kind ErrAlreadyReviewed{"pengajuan sudah direview",
                                             {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrStoreRequired{"toko wajib diisi"};

} // namespace requisitions

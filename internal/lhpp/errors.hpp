#pragma once
// The collection-sheet error values, recognised by identity through any depth
// of wrapping.
#include "pkg/errors/errors.hpp"

namespace lhpp {

inline const errors::Kind ErrGroupNotFound{"LHPP tidak ditemukan"};
inline const errors::Kind ErrDONotInGroup{"DO tidak ditemukan dalam LHPP ini"};
inline const errors::Kind ErrBusy{"LHPP sedang berubah; coba lagi"};
// A re-dispatch to another driver of a delivery order whose sheet holds others.
inline const errors::Kind ErrSharedGroup{
    "DO ini sudah masuk LHPP bersama DO lain; pisahkan dulu sebelum ganti driver"};
// "lhpp: bad group date \"<text>\": <cause>".
inline const errors::Kind ErrBadGroupDate{"lhpp: bad group date"};
// The views' not-found, answered like ErrGroupNotFound.
inline const errors::Kind ErrViewNotFound{"lhpp tidak ditemukan"};
inline const errors::Kind ErrNoInvoice{"invoice untuk DO ini belum terbit"};
inline const errors::Kind ErrBadAmount{"nominal pembayaran tidak valid"};
inline const errors::Kind ErrAboveSisa{"nominal melebihi sisa tagihan DO ini"};
// Billing-visit sheets.
inline const errors::Kind ErrInvoiceNotInSheet{"invoice tidak ditemukan dalam LHPP ini"};
inline const errors::Kind ErrEmployeeRequired{"employee record required"};
// Edit refusals.
inline const errors::Kind ErrMergeTooFew{"merge butuh minimal dua LHPP"};
inline const errors::Kind ErrMergeTarget{"LHPP tujuan harus termasuk daftar yang digabung"};
inline const errors::Kind ErrMergeDrivers{"semua LHPP yang digabung harus punya driver yang sama"};
inline const errors::Kind ErrMergeNothing{"tidak ada DO yang bisa dipindahkan ke LHPP tujuan"};
inline const errors::Kind ErrSplitNothing{"pilih minimal satu DO untuk dipisah"};
inline const errors::Kind ErrManyMembers{
    "LHPP ini sudah berisi beberapa DO; pisahkan dulu sebelum ganti driver"};
inline const errors::Kind ErrVoided{"LHPP ini sudah dibatalkan"};
inline const errors::Kind ErrDriverRequired{"driver_id wajib diisi"};
inline const errors::Kind ErrNoMembers{"LHPP ini tidak punya DO"};
inline const errors::Kind ErrDOElsewhere{"DO ini sudah masuk LHPP lain"};
// The caller stopped waiting during a pause of the retry frame.
inline const errors::Kind ErrCancelled{"context canceled"};

}  // namespace lhpp

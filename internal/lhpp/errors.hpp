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
// The caller stopped waiting during a pause of the retry frame.
inline const errors::Kind ErrCancelled{"context canceled"};

}  // namespace lhpp

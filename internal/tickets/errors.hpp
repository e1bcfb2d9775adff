#pragma once
// The ticket error values; the error answer recognises them by identity.
#include "pkg/errors/errors.hpp"

namespace tickets {

inline const errors::Kind ErrNotFound{"tiket tidak ditemukan"};
inline const errors::Kind ErrForbidden{"tidak memiliki hak akses tiket ini"};
inline const errors::Kind ErrTitleRequired{"judul tiket wajib diisi"};
inline const errors::Kind ErrDescriptionRequired{"deskripsi tiket wajib diisi"};
inline const errors::Kind ErrInvalidCategory{"kategori tiket tidak valid"};
inline const errors::Kind ErrInvalidPriority{"prioritas tiket tidak valid"};
inline const errors::Kind ErrInvalidStatus{"status tiket tidak valid"};
inline const errors::Kind ErrCommentRequired{"komentar tiket wajib diisi"};
inline const errors::Kind ErrInvalidID{"ID tiket tidak valid"};

}  // namespace tickets

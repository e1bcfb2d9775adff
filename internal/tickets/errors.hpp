/*
 * Gives ticket failures a fixed message and, for all but the invalid ID, an HTTP status with a
 * response code. A missing ticket maps to 404 and refused access to 403, while the field errors
 * share 422 and one code, so just the message tells them apart.
 */
#pragma once
// The ticket error values, each with the answer a client gets for it.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace tickets {

inline const errors::Kind ErrNotFound{"tiket tidak ditemukan", {404, httpresponse::kNotFound}};
inline const errors::Kind ErrForbidden{"tidak memiliki hak akses tiket ini",
                                       {403, httpresponse::kForbidden}};
inline const errors::Kind ErrTitleRequired{"judul tiket wajib diisi",
                                           {422, httpresponse::kValidationError}};
inline const errors::Kind ErrDescriptionRequired{"deskripsi tiket wajib diisi",
                                                 {422, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidCategory{"kategori tiket tidak valid",
                                             {422, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidPriority{"prioritas tiket tidak valid",
                                             {422, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidStatus{"status tiket tidak valid",
                                           {422, httpresponse::kValidationError}};
inline const errors::Kind ErrCommentRequired{"komentar tiket wajib diisi",
                                             {422, httpresponse::kValidationError}};
// No status and code are given here, so the defaults of errors::Kind apply. PathID in the handler
// throws it for an id of 0 or less.
inline const errors::Kind ErrInvalidID{"ID tiket tidak valid"};

}  // namespace tickets

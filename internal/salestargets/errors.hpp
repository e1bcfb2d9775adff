#pragma once
// The sales-target error values, each with its answer.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace salestargets {

// An id that names no target (the store's read-back found no row).
inline const errors::Kind ErrNotFound{"sales target not found",
                                      {404, httpresponse::kNotFound, "Target tidak ditemukan"}};

}  // namespace salestargets

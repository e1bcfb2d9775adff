#pragma once
// The error values of human resources, compared by identity through any
// wrapping.
#include "pkg/errors/errors.hpp"

namespace hr {

// Single-row reads when no live row matches.
inline const errors::Kind ErrNotFound{"not found"};

}  // namespace hr

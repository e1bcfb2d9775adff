#pragma once
// The galon error values. The error answer recognises them by identity
// through any depth of wrapping, never by text.
#include "pkg/errors/errors.hpp"

namespace galon {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrInvalidStatus{"invalid galon transaction status"};

}  // namespace galon

#pragma once
// The template store's error values, recognised by identity through any
// depth of wrapping.
#include "pkg/errors/errors.hpp"

namespace templates {

inline const errors::Kind ErrNotFound{"template not found"};
inline const errors::Kind ErrArchived{"cannot modify archived template"};
// Empty code; a code outside the registry reads "<text>: <code>".
inline const errors::Kind ErrInvalidCode{"invalid or unregistered report code"};
inline const errors::Kind ErrEmptyData{"template data cannot be empty"};
inline const errors::Kind ErrDefinitionNotFound{"report definition not found"};

}  // namespace templates

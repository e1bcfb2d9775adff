#pragma once
// The template store's error values, recognised by identity through any
// depth of wrapping.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace templates {

inline const errors::Kind ErrNotFound{"template not found",
                                      {404, httpresponse::kNotFound, "Template not found"}};
inline const errors::Kind ErrArchived{
    "cannot modify archived template",
    {409, httpresponse::kConflict, "Archived template cannot be modified"}};
// Empty code; a code outside the registry reads "<text>: <code>".
inline const errors::Kind ErrInvalidCode{"invalid or unregistered report code"};
inline const errors::Kind ErrEmptyData{"template data cannot be empty"};
inline const errors::Kind ErrDefinitionNotFound{"report definition not found"};

}  // namespace templates

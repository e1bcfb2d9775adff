#pragma once
// The API reference page and the OpenAPI document it displays. Neither uses
// the JSON envelope nor authentication.
#include <string>
#include <string_view>

#include "pkg/httpserver/http.hpp"

namespace apidocs {

// Serves the reference page carried inside the server (HEAD: headers only).
httpserver::Handler ReferenceHandler();

// Serves the OpenAPI file at `path`, read from disk on every request so that an
// edited file shows at once; a relative path is taken from the working directory.
httpserver::Handler OpenAPIFile(std::string path);

// The carried page, byte for byte.
std::string_view ReferencePage();

}  // namespace apidocs

#pragma once
// The API reference page and the OpenAPI document it displays. Neither uses
// the JSON envelope nor authentication.
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace apidocs {

// Serves the reference page carried inside the server (HEAD: headers only).
httpserver::Handler ReferenceHandler();

// Serves the OpenAPI file at `path`, read from disk on every request so that an
// edited file shows at once; a relative path is taken from the working directory.
httpserver::Handler OpenAPIFile(std::string path);

// Serves the viewer's own files (GET /docs/assets/{file}) from `dir`, the
// pinned npm package installed by scripts/deps.sh, so the page needs no outside
// host. Only the files the page loads are served; others answer 404. Each is
// read from disk per request, so a reinstalled package shows without a restart.
httpserver::Handler ViewerAssets(std::string dir);

// The files ViewerAssets serves.
const std::vector<std::string_view>& ViewerAssetNames();

// The carried page, byte for byte.
std::string_view ReferencePage();

}  // namespace apidocs

#pragma once
// Request helpers every report feature uses.
#include <cstdint>
#include <optional>
#include <vector>

#include "pkg/httpserver/router.hpp"

namespace reports {

// The request's store ids: nullopt when unrestricted.
std::optional<std::vector<int64_t>> StoreIDsFromContext(const httpserver::Request& req);

}  // namespace reports

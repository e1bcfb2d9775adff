#pragma once
// The activity log's middleware: one row for every successful state-changing
// request of a signed-in user, derived from the path alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/system/activity/store.hpp"
#include "pkg/httpserver/http.hpp"
#include "pkg/middleware/clientip.hpp"

namespace sysadmin {

// At most this much of a JSON answer is looked at for the created object's id.
inline constexpr size_t kCapturedBodyBytes = 65536;
// The width of activity_logs.ip_address.
inline constexpr size_t kIPAddressChars = 45;

struct Classification {
  std::string module;
  std::string action;
  std::optional<int64_t> id;
};

// What a request touched: the module (first path segment after /api/v1, plus the
// second unless it is a number or an action word), the action (the lower-case
// method, plus the remaining words) and the last numeric segment as the id.
Classification Classify(std::string_view path, std::string_view method);

// The `data.id` integer of a JSON answer, as the middleware captured it.
std::optional<int64_t> CreatedID(const httpserver::Response& res);

// The skip list applies to any request whose path contains one of its texts.
// A failed insert is logged ("audit_log_insert_failed") and never changes the
// answer. Values are made to fit their columns (valid UTF-8, the address cut
// to kIPAddressChars), so a row is never lost to its length.
httpserver::Middleware ActivityLogMiddleware(std::shared_ptr<LogWriter> writer,
                                             middleware::ClientIPFunc client_ip,
                                             std::vector<std::string> skip);

// The skip list the server uses.
std::vector<std::string> DefaultSkipList();

}  // namespace sysadmin

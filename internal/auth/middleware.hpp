#pragma once
// Bearer-token authentication, store scope and the per-route guards. Guards sit
// inside authentication and read the signed-in user it put on the request.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/scope.hpp"
#include "pkg/httpserver/http.hpp"

namespace auth {

class Service;

inline constexpr std::string_view kMsgUnauthenticated = "Unauthenticated";
inline constexpr std::string_view kMsgForbidden = "Forbidden";
inline constexpr std::string_view kMsgAppRequired = "Forbidden: application access required";
inline constexpr std::string_view kMsgRoleUnauthorized = "Forbidden: role unauthorized";
inline constexpr std::string_view kMsgAccountDisabled = "Akun Anda telah dinonaktifkan";
inline constexpr std::string_view kMsgScopeFailed = "Gagal memuat cakupan toko";

// The token of an "Authorization: Bearer <token>" header; nullopt for any
// other form (no header, another scheme or case, nothing after the prefix).
std::optional<std::string_view> BearerToken(const httpserver::Request& req);

// 401 AUTHENTICATION_REQUIRED "Unauthenticated".
void WriteUnauthenticated(const httpserver::Request& req, httpserver::Response& res);
// 403 FORBIDDEN with the message.
void WriteForbidden(const httpserver::Request& req, httpserver::Response& res,
                    std::string_view message);

// Requires a valid token; the extras wrap the route's handler inside the
// check, the first outermost. The token is checked before the body is read
// (a Gate); the extras run at the middleware's place, once the body is in.
httpserver::Middleware Middleware(std::shared_ptr<const Service> service,
                                  std::vector<httpserver::Middleware> extras = {});
// Authenticates when a bearer token is present (a wrong one is refused) and
// otherwise passes the request on without a user. Installs no store scope.
httpserver::Middleware OptionalMiddleware(std::shared_ptr<const Service> service);
// Loads the signed-in user's store scope; without a user it passes through.
httpserver::Middleware ScopeMiddleware(ScopeLoader loader);

// Guards: 401 without a user, 403 FORBIDDEN with the guard's message when the
// user does not pass. Lists are tried in order and stop at the first pass.
httpserver::Middleware RequirePermission(std::string code);
httpserver::Middleware RequireAnyPermission(std::vector<std::string> codes);
httpserver::Middleware RequireApp(std::string app);
httpserver::Middleware RequireAnyApp(std::vector<std::string> apps);
// Compares the role code only: overrides and grants do not count.
httpserver::Middleware RequireRole(std::vector<std::string> roles);
httpserver::Middleware RequireAdmin();
// Passes only a caller whose loaded store scope is platform-wide, for actions
// no store bounds; a request without a loaded scope is refused too.
httpserver::Middleware RequirePlatformWide();

}  // namespace auth

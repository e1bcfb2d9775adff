#pragma once
// The /auth flows, built once by the composition root: sessions,
// registration and password reset, each a service and a handler over the
// pool, sharing the token service, one bcrypt pool and the mailer; and the
// /auth route group that mounts the three.
#include <memory>
#include <string>

#include "internal/auth/accounts.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace mailer {
class Mailer;
}
namespace auth {
class Service;
class SessionHandler;
class RegistrationHandler;
class ResetHandler;

struct AuthDeps {
  std::shared_ptr<database::Pool> pool;
  std::shared_ptr<const auth::Service> tokens;  // the authentication service
  std::shared_ptr<const mailer::Mailer> mailer;
  std::string storefront_url;  // B2B_BASE_URL
  int bcrypt_threads = 2;
};

// The handlers the /auth group mounts.
struct AuthHandlers {
  std::shared_ptr<const auth::SessionHandler> sessions;
  std::shared_ptr<const auth::RegistrationHandler> registration;
  std::shared_ptr<const auth::ResetHandler> reset;
};

// One bcrypt pool for the three flows, the registration and reset
// repositories, and the account summary's three resolvers over the pool.
AuthHandlers BuildAuth(const AuthDeps& deps);

// The flows' mail port over a mailer, each message sent without a deadline;
// empty without a mailer.
auth::AccountMail AccountMailer(std::shared_ptr<const mailer::Mailer> mailer);

// The shared middlewares the group needs.
struct AuthRouteDeps {
  // The one sign-in limiter; its budget is shared by the six public routes.
  httpserver::Middleware login_limiter;
  // Bearer authentication with the store scope inside it. Required.
  httpserver::Middleware authenticated;
  // The activity log, inside authentication on the signed-in routes.
  httpserver::Middleware activity_log;
};

// Registers /auth under `api` (the /api/v1 group). Throws std::invalid_argument
// without the authentication middleware or one of the handlers.
void MountAuth(httpserver::Group& api, const AuthHandlers& handlers, const AuthRouteDeps& deps);

}  // namespace auth

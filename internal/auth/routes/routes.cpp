/*
 * Builds the sign-in, registration and password reset flows and registers their routes. BuildAuth
 * creates one service and handler per flow around a shared token service, password hasher and mail
 * function, and returns the handlers. MountAuth then binds handler methods to paths in two sets:
 * public routes behind the optional limiter, and signed-in routes behind authentication. Bind's
 * closures share ownership of the handlers, so the AuthHandlers value need not outlive the
 * mounting.
 */
#include "internal/auth/routes/routes.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "internal/auth/hashpool.hpp"
#include "internal/auth/registration/handler.hpp"
#include "internal/auth/registration/service.hpp"
#include "internal/auth/reset/handler.hpp"
#include "internal/auth/reset/service.hpp"
#include "internal/auth/reset/store.hpp"
#include "internal/auth/sessions/handler.hpp"
#include "internal/auth/sessions/service.hpp"
#include "internal/mailer/mailer.hpp"
#include "pkg/database/database.hpp"

namespace auth {
namespace {

using httpserver::Request;
using httpserver::Response;

// The route's handler: the method of the feature handler, kept alive by it.
template <typename H>
httpserver::Handler Bind(std::shared_ptr<const H> handler,
                         void (H::*fn)(Request&, Response&) const) {
  // The closure owns a shared_ptr copy, so the handler lives as long as the route does. Only const
  // methods fit the pointer type.
  return [handler = std::move(handler), fn](Request& req, Response& res) {
    ((*handler).*fn)(req, res);
  };
}

}  // namespace

auth::AccountMail AccountMailer(std::shared_ptr<const mailer::Mailer> mailer) {
  // An empty function, not one that fails when called, marks the absence of a mailer.
  if (!mailer) return {};
  return [mailer = std::move(mailer)](const std::string& to, std::string_view subject,
                                      const std::string& body) {
    mailer->Send(mailer::Context::Background(), to, subject, body);
  };
}

AuthHandlers BuildAuth(const AuthDeps& deps) {
  // Shared by all three flows, so they draw on the same bcrypt_threads instead of each having its
  // own pool.
  auto hasher = std::make_shared<const auth::BcryptPool>(deps.bcrypt_threads);
  const auth::AccountMail mail = AccountMailer(deps.mailer);

  auto sessions = std::make_shared<auth::SessionHandler>(
      std::make_shared<const auth::SessionService>(deps.tokens, hasher),
      auth::UserAccountParts(deps.pool));

  // Held as non-const because WithMail still has to change it; the handler is built only after
  // that.
  auto registration = std::make_shared<auth::RegistrationService>(
      deps.tokens, std::make_shared<auth::RegistrationRepository>(deps.pool), hasher);
  registration->WithMail(mail);

  auto reset = std::make_shared<auth::ResetService>(
      deps.tokens, std::make_shared<auth::ResetRepository>(deps.pool), hasher);
  // Both settings are made before the handler gets the service, so no request can see it half
  // configured.
  reset->WithMail(mail).WithStorefrontURL(deps.storefront_url);

  // Aggregate initialisation goes by position, so this order must match the members of
  // AuthHandlers.
  return {sessions, std::make_shared<const auth::RegistrationHandler>(registration),
          std::make_shared<const auth::ResetHandler>(reset)};
}

void MountAuth(httpserver::Group& api, const AuthHandlers& h, const AuthRouteDeps& deps) {
  // Both checks run before the first route is registered, so a throw leaves the group unchanged.
  if (!deps.authenticated) {
    throw std::invalid_argument("auth routes: the authentication middleware is required");
  }
  if (!h.sessions || !h.registration || !h.reset) {
    throw std::invalid_argument("auth routes: a handler is missing");
  }
  auto& g = api.Sub("/auth");

  // One limiter instance: the six public routes share one budget per client.
  std::vector<httpserver::Middleware> limited;
  // Without a limiter the list stays empty and the public routes run unlimited.
  if (deps.login_limiter) limited.push_back(deps.login_limiter);
  g.Post("/login", Bind(h.sessions, &auth::SessionHandler::Login), limited);
  g.Post("/register", Bind(h.registration, &auth::RegistrationHandler::Register), limited);
  g.Post("/verify-email", Bind(h.registration, &auth::RegistrationHandler::VerifyEmail), limited);
  g.Post("/resend-verification",
         Bind(h.registration, &auth::RegistrationHandler::ResendVerification), limited);
  g.Post("/forgot-password", Bind(h.reset, &auth::ResetHandler::ForgotPassword), limited);
  g.Post("/reset-password", Bind(h.reset, &auth::ResetHandler::ResetPassword), limited);

  // Authentication comes first in the list, ahead of the activity log, which is optional.
  std::vector<httpserver::Middleware> signed_in{deps.authenticated};
  if (deps.activity_log) signed_in.push_back(deps.activity_log);
  // These routes take the signed-in list instead of the limiter's, so they do not draw on the
  // public routes' budget.
  auto& me = g.Sub("", std::move(signed_in));
  me.Post("/logout", Bind(h.sessions, &auth::SessionHandler::Logout));
  me.Get("/me", Bind(h.sessions, &auth::SessionHandler::Me));
  me.Put("/me", Bind(h.sessions, &auth::SessionHandler::UpdateMe));
}

}  // namespace auth

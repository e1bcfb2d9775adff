/*
 * Checks bearer tokens, puts the signed-in user on the request and builds the guards that admit or
 * refuse that user. The token is judged in a Gate, which yields a Verdict: a refusal flag plus the
 * middleware to run for it. On success SignIn stores the user and token id, then runs what it was
 * given: the extras chain or a plain pass-through. Scope loading and the guards find the user
 * through UserFrom, so they have to run after that step. RequirePlatformWide also needs
 * ScopeMiddleware to have run before it.
 */
#include "internal/auth/middleware.hpp"

#include <algorithm>

#include "internal/auth/context.hpp"
#include "internal/auth/errors.hpp"
#include "internal/auth/service.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

// Runs extras[i..] around the handler, extras[i] outermost.
void RunChain(const std::vector<httpserver::Middleware>& extras, size_t i, httpserver::Request& req,
              httpserver::Response& res, const httpserver::Handler& next) {
  // An empty list reaches this at i = 0 and calls the handler directly. With two extras the
  // nesting is extras[0], extras[1], handler, and an extra that does not call its continuation
  // ends the chain there.
  if (i == extras.size()) {
    next(req, res);
    return;
  }
  // The continuation holds extras and next by reference, so an extra must call it before returning
  // and must not keep it for later.
  extras[i](req, res, [&extras, i, &next](httpserver::Request& rq, httpserver::Response& rs) {
    RunChain(extras, i + 1, rq, rs, next);
  });
}

using httpserver::Gate;

// The leading true marks the verdict as a refusal; verdicts that let the request through carry
// false.
Gate::Verdict Refuse(httpserver::Middleware answer) { return {true, std::move(answer)}; }

// The token could not be checked (the database failed, timed out or could
// not be reached): it may well be valid, and a 401 would sign the client
// out. The check is unavailable for now: 503 with Retry-After, cause logged.
Gate::Verdict Unchecked(const std::exception& e) {
  // Must be called from inside a catch block: elsewhere current_exception is null, and rethrowing
  // null is undefined. The pointer keeps the exception's full type, which a copy made through the
  // std::exception reference would lose.
  return Refuse([failure = std::current_exception(), cause = std::string(e.what())](
                    httpserver::Request& req, httpserver::Response& res, const httpserver::Handler&) {
    // A lost database is told once by the outage log, not on every request.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& err) {
      // A true result means the answer is already written, so the generic log line and 503 below
      // are skipped.
      if (httpresponse::Outage(res, req.request_id, err)) return;
    }
    req.Log().Error("auth_token_check_failed", {{"err", boost::json::string(cause)}});
    httpresponse::Error(res, 503, req.request_id, httpresponse::kInternalError,
                        httpresponse::kSomethingWentWrong);
    res.headers.Set("Retry-After", "5");
  });
}

// Checks the token on the header section alone. The verdict puts the user on
// the request and runs `then` at the middleware's place, or answers the refusal.
Gate::Verdict SignIn(const Service& service, std::string_view token, httpserver::Middleware then) {
  // The look-up happens here, before a verdict exists, so its failures become refusals instead of
  // leaving the gate as exceptions.
  try {
    auto a = std::make_shared<Authenticated>(service.Authenticate(token));
    // The result is held through a shared pointer so that the const lambda can still move the user
    // out of it. The middleware therefore serves one run; a second would find a moved-from user.
    return {false, [a, then = std::move(then)](httpserver::Request& req, httpserver::Response& res,
                                               const httpserver::Handler& next) {
              ToContext(req, std::move(a->user), a->token_id);
              then(req, res, next);
            }};
  } catch (const errors::Error& e) {
    // The kind is compared by address. A disabled account gets its own 403 code, so the client can
    // tell it from a bad token.
    if (e.KindOf() == &ErrAccountDisabled) {
      return Refuse([](httpserver::Request& req, httpserver::Response& res,
                       const httpserver::Handler&) {
        httpresponse::Error(res, 403, req.request_id, httpresponse::kAccountDisabled,
                            kMsgAccountDisabled);
      });
    }
    // Unknown, expired or orphaned: no valid token.
    if (errors::Is(e, ErrInvalidCredentials)) {
      return Refuse([](httpserver::Request& req, httpserver::Response& res,
                       const httpserver::Handler&) { WriteUnauthenticated(req, res); });
    }
    return Unchecked(e);
  } catch (const std::exception& e) {
    return Unchecked(e);
  }
}
// Serves OptionalMiddleware twice: as the verdict when no token came, and as the step after a
// successful sign-in.
void PassOn(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
  next(req, res);
}

// The missing user is handled before the test, so the test can take a reference and an anonymous
// request gets 401, not 403. The closure owns message and test, because it outlives the call that
// built it.
template <class Test>
httpserver::Middleware Guard(std::string message, Test test) {
  return [message = std::move(message), test = std::move(test)](
             httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    const User* user = UserFrom(req);
    if (user == nullptr) {
      WriteUnauthenticated(req, res);
      return;
    }
    if (!test(*user)) {
      WriteForbidden(req, res, message);
      return;
    }
    next(req, res);
  };
}

}  // namespace

std::optional<std::string_view> BearerToken(const httpserver::Request& req) {
  std::string_view value = req.headers.Get("Authorization");
  // The match is case-sensitive. "Bearer abc" has 10 characters, the prefix 7, so "abc" is left;
  // "Bearer " is exactly 7 and counts as no token. The result is a view, not a copy, and must be
  // used while the header value lives.
  if (!value.starts_with(kBearerPrefix) || value.size() == kBearerPrefix.size()) {
    return std::nullopt;
  }
  return value.substr(kBearerPrefix.size());
}

void WriteUnauthenticated(const httpserver::Request& req, httpserver::Response& res) {
  httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                      kMsgUnauthenticated);
}

void WriteForbidden(const httpserver::Request& req, httpserver::Response& res,
                    std::string_view message) {
  httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, message);
}

httpserver::Middleware Middleware(std::shared_ptr<const Service> service,
                                  std::vector<httpserver::Middleware> extras) {
  // Shared and const, so copies of the middleware use one list instead of copying the extras.
  auto inner = std::make_shared<const std::vector<httpserver::Middleware>>(std::move(extras));
  httpserver::Middleware then = [inner](httpserver::Request& req, httpserver::Response& res,
                                        const httpserver::Handler& next) {
    RunChain(*inner, 0, req, res, next);
  };
  return Gate([service = std::move(service), then](httpserver::Request& req) -> Gate::Verdict {
    auto token = BearerToken(req);
    if (!token) {
      return Refuse([](httpserver::Request& rq, httpserver::Response& rs,
                       const httpserver::Handler&) { WriteUnauthenticated(rq, rs); });
    }
    // SignIn finishes with the token view before it returns; the verdict it builds does not
    // capture it.
    return SignIn(*service, *token, then);
  });
}

httpserver::Middleware OptionalMiddleware(std::shared_ptr<const Service> service) {
  return Gate([service = std::move(service)](httpserver::Request& req) -> Gate::Verdict {
    auto token = BearerToken(req);
    if (!token) return {false, PassOn};
    return SignIn(*service, *token, PassOn);
  });
}

httpserver::Middleware ScopeMiddleware(ScopeLoader loader) {
  return [loader = std::move(loader)](httpserver::Request& req, httpserver::Response& res,
                                      const httpserver::Handler& next) {
    const User* user = UserFrom(req);
    if (user == nullptr) {
      next(req, res);
      return;
    }
    // Declared outside the try so that next runs outside it too: an exception from the handler
    // must not be reported as a failed scope load.
    StoreScope scope;
    try {
      scope = NewStoreScope(loader(*user));
    } catch (const std::exception& e) {
      if (httpresponse::Outage(res, req.request_id, e)) return;
      req.Log().Error("store_scope_load_failed", {{"err", e.what()}, {"user_id", user->id}});
      httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError, kMsgScopeFailed);
      return;
    }
    WithStoreScope(req, std::move(scope));
    next(req, res);
  };
}

httpserver::Middleware RequirePermission(std::string code) {
  return Guard(std::string(kMsgForbidden),
               [code = std::move(code)](const User& u) { return u.Can(code); });
}

httpserver::Middleware RequireAnyPermission(std::vector<std::string> codes) {
  return Guard(std::string(kMsgForbidden), [codes = std::move(codes)](const User& u) {
    // An empty list refuses every user, since any_of over nothing is false.
    return std::any_of(codes.begin(), codes.end(), [&](const std::string& c) { return u.Can(c); });
  });
}

httpserver::Middleware RequireApp(std::string app) {
  return Guard(std::string(kMsgAppRequired),
               [app = std::move(app)](const User& u) { return u.CanAccessApp(app); });
}

httpserver::Middleware RequireAnyApp(std::vector<std::string> apps) {
  return Guard(std::string(kMsgAppRequired), [apps = std::move(apps)](const User& u) {
    return std::any_of(apps.begin(), apps.end(),
                       [&](const std::string& a) { return u.CanAccessApp(a); });
  });
}

httpserver::Middleware RequireRole(std::vector<std::string> roles) {
  return Guard(std::string(kMsgRoleUnauthorized), [roles = std::move(roles)](const User& u) {
    // Exact membership with no special case for administrators: an owner passes only when the list
    // names that role.
    return std::find(roles.begin(), roles.end(), u.role) != roles.end();
  });
}

httpserver::Middleware RequireAdmin() {
  // The same two roles as IsAdminRole in the model; a change to one needs the other.
  return RequireRole({std::string(kRoleAdmin), std::string(kRoleOwner)});
}

httpserver::Middleware RequirePlatformWide() {
  return [](httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    if (UserFrom(req) == nullptr) {
      WriteUnauthenticated(req, res);
      return;
    }
    // The order matters: the scope is read only once it is known to be there. This is not built on
    // Guard because Guard's test sees the user, not the request that carries the scope.
    if (!HasStoreScope(req) || !StoreScopeFrom(req).PlatformWide()) {
      WriteForbidden(req, res, kMsgForbidden);
      return;
    }
    next(req, res);
  };
}

}  // namespace auth

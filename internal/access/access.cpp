/*
 * Builds the route guards that decide whether a signed-in user may go on to a handler. Each guard
 * reads the user placed on the request by earlier authentication, answers 401 when there is none
 * and a forbidden error when no rule admits the user, and otherwise calls next exactly once. The
 * sales rules live in one helper, which the order-cancel guard reuses by wrapping the sales guard.
 * The report guard alone may consult an injected test, whose database-backed form is built at the
 * end.
 */
#include "internal/access/access.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/httpresponse/httpresponse.hpp"

namespace accesspolicy {
namespace {

// The comparison is exact, so "Buyer" does not match. The role alone admits nobody: each caller
// pairs it with storefront application access.
bool IsBuyerRole(std::string_view role) {
  return role == "buyer" || role == "customer" || role == "b2b_client";
}

bool SalesAccess(const auth::User& u, const std::string& code) {
  if (u.Can(code)) return true;
  // Seeing orders comes with till or packing work, but only for this one code: a user holding just
  // sales.pos.create may view orders and is still refused sales.sales-orders.create.
  if (code == "sales.sales-orders.view" &&
      (u.Can("sales.pos.create") || u.Can("distribution.packing-orders.view"))) {
    return true;
  }
  // This rule ignores the code, so whoever passes it gets every action guarded this way, even one
  // that their permissions deny.
  if (u.CanAccessApp(auth::kAppEcommerceAdmin)) return true;
  // Buyers reach these two handlers, which limit them to their own records.
  return (code == "sales.sales-orders.cancel" || code == "sales.returns.create") &&
         IsBuyerRole(u.role) && u.CanAccessApp(auth::kAppEcommerce);
}

}  // namespace

httpserver::Middleware RequireSalesAccess(std::string code) {
  return [code = std::move(code)](httpserver::Request& req, httpserver::Response& res,
                                  const httpserver::Handler& next) {
    const auth::User* user = auth::UserFrom(req);
    if (user == nullptr) {
      auth::WriteUnauthenticated(req, res);
      return;
    }
    if (!SalesAccess(*user, code)) {
      auth::WriteForbidden(req, res, auth::kMsgForbidden);
      return;
    }
    next(req, res);
  };
}

httpserver::Middleware RequireOrderCancelAccess() {
  // The sales guard is built once and kept in the closure, so each request reuses it.
  return [sales_access = RequireSalesAccess("sales.sales-orders.cancel")](
             httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    const auth::User* user = auth::UserFrom(req);
    // The access value is compared directly instead of through CanAccessApp, so a cashier with
    // "erp" falls through to the sales rules. No permission is consulted here, hence a denied
    // cancel permission does not stop a cashier at the till. A missing user also falls through,
    // and the sales guard then writes the 401.
    if (user != nullptr && user->role == auth::kRoleCashier &&
        (user->application_access == auth::kAppPOS ||
         user->application_access == auth::kAppPlatform)) {
      next(req, res);
      return;
    }
    sales_access(req, res, next);
  };
}

httpserver::Middleware RequireOrderStatusAccess() {
  return [](httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    const auth::User* user = auth::UserFrom(req);
    if (user == nullptr) {
      auth::WriteUnauthenticated(req, res);
      return;
    }
    // Role rules are settled first; the loop then looks for a single matching permission and stops
    // at the first, so the order of the codes does not affect the outcome.
    bool pass = (IsBuyerRole(user->role) && user->CanAccessApp(auth::kAppEcommerce)) ||
                user->role == auth::kRoleCashier || user->role == auth::kRoleStoreManager;
    for (const char* code : {"sales.sales-orders.update", "sales.sales-orders.view",
                             "distribution.packing-orders.update",
                             "distribution.packing-orders.view"}) {
      if (pass) break;
      pass = user->Can(code);
    }
    if (!pass) {
      auth::WriteForbidden(req, res, auth::kMsgForbidden);
      return;
    }
    next(req, res);
  };
}

httpserver::Middleware RequireOrderPaymentAccess() {
  return [](httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    const auth::User* user = auth::UserFrom(req);
    if (user == nullptr) {
      auth::WriteUnauthenticated(req, res);
      return;
    }
    // Any one clause is enough. The last two compare application_access itself, so those users
    // pass whatever their role or permissions.
    const bool pass =
        (IsBuyerRole(user->role) && user->CanAccessApp(auth::kAppEcommerce)) ||
        user->Can("sales.sales-orders.view") || user->Can("distribution.packing-orders.view") ||
        user->Can("sales.pos.create") || user->role == auth::kRoleCashier ||
        user->role == auth::kRoleAdmin || user->role == auth::kRoleOwner ||
        user->application_access == auth::kAppPlatform ||
        user->application_access == auth::kAppEcommerceAdmin;
    if (!pass) {
      auth::WriteForbidden(req, res, auth::kMsgForbidden);
      return;
    }
    next(req, res);
  };
}

httpserver::Middleware RequireReportAccess(std::string code,
                                           EcommerceAdminTest is_ecommerce_admin) {
  return [code = std::move(code), test = std::move(is_ecommerce_admin)](
             httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    const auth::User* user = auth::UserFrom(req);
    if (user == nullptr) {
      auth::WriteUnauthenticated(req, res);
      return;
    }
    // The application gate comes first, whatever the permissions.
    if (!user->CanAccessApp(auth::kAppEcommerceAdmin)) {
      auth::WriteForbidden(req, res, auth::kMsgAppRequired);
      return;
    }
    // Checked before the injected test, so a user who holds the permission costs no lookup and is
    // not affected when that lookup fails.
    if (user->Can(code)) {
      next(req, res);
      return;
    }
    bool admin = false;
    try {
      // An empty std::function would throw when called; testing it first makes a missing test mean
      // "not an administrator".
      admin = test && test(user->id);
    } catch (const std::exception& e) {
      // A failed read is the server's failure, never a 403.
      httpresponse::Internal(res, req.request_id, req.Log(), e);
      return;
    }
    if (!admin) {
      auth::WriteForbidden(req, res, auth::kMsgForbidden);
      return;
    }
    next(req, res);
  };
}

// The returned function shares ownership of the connection, so it stays valid as long as a guard
// holds it. No value from the query reads as false, while an exception travels on to the report
// guard, which answers it as an internal error.
EcommerceAdminTest CustomerEcommerceAdminTest(std::shared_ptr<database::DBTX> db) {
  return [db = std::move(db)](int64_t user_id) {
    return auth::CustomerIsEcomAdminByUserID(*db, user_id).value_or(false);
  };
}

}  // namespace accesspolicy

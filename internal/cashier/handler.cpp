/*
 * Turns the requests of the shift routes into service calls and writes the results as responses. A
 * handler with a body decodes it first, then makes its service call inside httpresponse::Guarded,
 * which receives whatever the service throws. ContextFrom builds the caller's identity and store
 * scope anew for each call, so the handler object holds nothing but the shared service. Routes
 * ties the methods to their paths, with authentication around the whole group and a permission
 * check on each route.
 */
#include "internal/cashier/handler.hpp"

#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace cashier {
namespace {

using httpserver::Request;
using httpserver::Response;

// A base-10 signed integer; 0 (no shift) for anything else.
int64_t PathID(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

}  // namespace

// A platform-wide scope leaves store_ids unset, which means no limit. Any other scope is carried
// over even when it is empty, and an empty list then matches no store instead of every store.
Context ContextFrom(const Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  const auth::StoreScope& scope = auth::StoreScopeFrom(req);
  if (!scope.PlatformWide()) ctx.store_ids = scope.StoreIDs();
  return ctx;
}

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

void Handler::List(Request& req, Response& res) const {
  // Every failure of the list is the server's.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // A cashier_id that is not a number parses to 0, which the repository's list filter takes as
    // no filter on the cashier.
    Page p = service_->List(ContextFrom(req), paging::ParseInt(req.Query("page")),
                            paging::ParseInt(req.Query("per_page")),
                            paging::ParseInt(req.Query("cashier_id")), req.Query("status"));
    httpresponse::OKPaginated(res, 200, req.request_id, p.shifts, p.page, p.per_page, p.total);
  });
}

void Handler::Current(Request& req, Response& res) const {
  const auth::User* user = auth::UserFrom(req);
  // The user's id is needed for the lookup itself, so a request without a user is answered before
  // the service is called.
  if (user == nullptr) {
    auth::WriteUnauthenticated(req, res);
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    // Stays empty when the lookup ends in ErrNotFound, and the answer is then still a 200. Other
    // errors are rethrown to the guard.
    std::optional<Shift> current;
    try {
      current = service_->GetCurrentByCashier(ContextFrom(req), user->id);
    } catch (const errors::Error& e) {
      // No open shift, or one outside the caller's stores: nothing to show.
      if (!errors::Is(e, ErrNotFound)) throw;
    }
    httpresponse::OK(res, 200, req.request_id, current);
  });
}

void Handler::Open(Request& req, Response& res) const {
  OpenInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    const Context ctx = ContextFrom(req);
    // Without a signed-in user the id stays 0 and goes to the service as it is.
    if (in.cashier_id == 0 && ctx.user) in.cashier_id = ctx.user->id;
    httpresponse::OK(
        res, 201, req.request_id,
        service_->Open(ctx, in.cashier_id, in.opening_cash, in.register_id, in.store_id, in.notes));
  });
}

void Handler::Get(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->Get(ContextFrom(req), PathID(req)));
  });
}

void Handler::Summary(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->SummaryOf(ContextFrom(req), PathID(req)));
  });
}

// The route fixes the entry's type, so a body cannot choose it. The body's created_by is not
// passed on either.
void Handler::Drawer(Request& req, Response& res, const char* type) const {
  DrawerInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(
        res, 201, req.request_id,
        service_->DrawerEntryFor(ContextFrom(req), PathID(req), type, in.amount, in.notes));
  });
}

void Handler::CashIn(Request& req, Response& res) const { Drawer(req, res, kCashIn); }

void Handler::CashOut(Request& req, Response& res) const { Drawer(req, res, kCashOut); }

void Handler::Close(Request& req, Response& res) const {
  CloseInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->Close(ContextFrom(req), PathID(req), in.actual_cash, in.notes,
                                     in.override_flag, in.override_reason));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/cashier/shifts", std::move(mws));
  // Each route's lambda copies this shared pointer, so the handler lives as long as the routes do,
  // even after the RouteDeps are gone.
  auto h = d.handler;
  auto view = [] { return std::vector{auth::RequirePermission("cashier.shifts.view")}; };
  // The guard claims the key first, so a refused request is replayed as well.
  auto guarded = [&d](const char* permission) {
    // The lambda holds d by reference, which is enough because it runs only while Routes is
    // registering.
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(permission));
    return chain;
  };
  g.Get(
      "/", [h](Request& q, Response& r) { h->List(q, r); }, view());
  g.Get(
      "/current", [h](Request& q, Response& r) { h->Current(q, r); }, view());
  g.Post(
      "/", [h](Request& q, Response& r) { h->Open(q, r); }, guarded("cashier.shifts.open"));
  g.Get(
      "/{id}", [h](Request& q, Response& r) { h->Get(q, r); }, view());
  g.Get(
      "/{id}/summary", [h](Request& q, Response& r) { h->Summary(q, r); }, view());
  g.Post(
      "/{id}/cash-in", [h](Request& q, Response& r) { h->CashIn(q, r); },
      guarded("cashier.shifts.drawer"));
  g.Post(
      "/{id}/cash-out", [h](Request& q, Response& r) { h->CashOut(q, r); },
      guarded("cashier.shifts.drawer"));
  g.Post(
      "/{id}/close", [h](Request& q, Response& r) { h->Close(q, r); },
      guarded("cashier.shifts.close"));
}

}  // namespace cashier

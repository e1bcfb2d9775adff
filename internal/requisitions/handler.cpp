/*
 * Turns HTTP requests on purchase requisitions into service calls and writes the results back. A
 * request passes the group's middleware, then its route's permission check, and reaches a handler
 * method that reads path, query or body. Bodies are decoded first; the service call and the
 * writing of its result run inside Guarded, so whatever the service throws surfaces there. The
 * handler holds nothing but a shared pointer to a const service, and Build wires that service to
 * its repository and pool.
 */
#include "internal/requisitions/handler.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace requisitions {
namespace {

using httpserver::Request;
using httpserver::Response;

// Text that is not a 64-bit decimal integer reads as 0, which names no row.
int64_t PathID(const Request &req) {
  return paging::ParseInt(req.PathParam("id"));
}

// A missing or unreadable number goes on as 0, so the service has to treat 0 as not given.
int64_t QueryInt(const Request &req, std::string_view name) {
  return paging::ParseInt(req.Query(name));
}

// With no user on the request, user_id keeps Actor's own default, while the store scope is read
// either way.
Actor ActorFrom(const Request &req) {
  Actor a;
  if (const auth::User *u = auth::UserFrom(req))
    a.user_id = u->id;
  a.scope = auth::StoreScopeFrom(req);
  return a;
}

} // namespace

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::List(Request &req, Response &res) const {
  httpresponse::Guarded(req, res, [&] {
    Page p = svc_->List(QueryInt(req, "page"), QueryInt(req, "per_page"),
                        req.Query("status"), QueryInt(req, "store_id"),
                        QueryInt(req, "requested_by"), req.Query("sort_by"),
                        req.Query("sort_dir"));
    if (p.rows.empty()) {
      // A page without rows answers null data, with the pagination block.
      httpresponse::BeginData(res) += "null";
      // Page and size are taken from the service's result, not from the query, so the answer shows
      // the values the service reports.
      httpresponse::Pagination pg{p.page, p.per_page, p.total};
      httpresponse::EndData(res, 200, req.request_id, &pg);
      return;
    }
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page,
                              p.per_page, p.total);
  });
}

void Handler::Create(Request &req, Response &res) const {
  RequisitionInput in;
  // A body that fails to decode ends the request here, before the service is reached.
  if (!httpresponse::Decode(req, res, in))
    return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(
        res, 201, req.request_id,
        svc_->Create(ActorFrom(req), in.store_id, in.warehouse_id, in.items));
  });
}

void Handler::Get(Request &req, Response &res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Get(PathID(req)));
  });
}

void Handler::Review(Request &req, Response &res) const {
  ReviewInput in;
  if (!httpresponse::Decode(req, res, in))
    return;
  httpresponse::Guarded(req, res, [&] {
    // Without a user the reviewer is passed as 0, and an omitted note as "", so the service cannot
    // tell an omitted note from an empty one.
    const auth::User *u = auth::UserFrom(req);
    httpresponse::OK(res, 200, req.request_id,
                     svc_->Review(PathID(req), in.action, in.po_id,
                                  in.note.value_or(""), u ? u->id : 0));
  });
}

void Routes(httpserver::Group &api, const RouteDeps &d) {
  // Order matters: authentication comes first, so the activity log runs inside it.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log)
    mws.push_back(d.activity_log);
  auto &g = api.Sub("/purchase-requisitions", std::move(mws));
  // Each route's lambda copies this shared pointer, which keeps the handler alive for as long as
  // the routes exist.
  auto h = d.handler;
  // The guard claims the key before the check, so a refusal replays too.
  auto guarded = [&d](const char *permission) {
    // Built anew for each route. Without an idempotency guard the chain is the permission check
    // alone.
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency)
      chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(permission));
    return chain;
  };
  // Reads carry no idempotency guard, since repeating them changes nothing.
  g.Get("/", [h](Request &q, Response &r) { h->List(q, r); },
        {auth::RequirePermission("inventory.transfers.create")});
  g.Post(
      "/", [h](Request &q, Response &r) { h->Create(q, r); },
      guarded("inventory.transfers.create"));
  g.Get("/{id}", [h](Request &q, Response &r) { h->Get(q, r); },
        {auth::RequirePermission("inventory.transfers.create")});
  g.Post(
      "/{id}/review", [h](Request &q, Response &r) { h->Review(q, r); },
      guarded("purchasing.purchase-orders.create"));
}

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool,
                                     timeutil::BusinessClock loc) {
  // Repository and transaction opener share one pool. The lambda holds its own copy of the
  // pointer, so the pool outlives this function.
  auto svc = std::make_shared<Service>(
      std::make_shared<Repository>(pool), std::move(loc),
      [pool] { return pool->Begin(); });
  return std::make_shared<Handler>(std::move(svc));
}

} // namespace requisitions

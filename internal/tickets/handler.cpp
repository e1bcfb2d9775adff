/*
 * Turns HTTP requests on tickets into service calls and writes the results as JSON responses.
 * Routes binds paths to the handlers behind authentication and a permission check for each route.
 * A handler reads the path id, query or body, passes it to the service with the user taken from
 * the request, and does this work inside Guarded, where exceptions such as the one from PathID
 * surface. Bodies are decoded before the guarded service call, and a failed decode ends the
 * handler.
 */
#include "internal/tickets/handler.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/tickets/errors.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace tickets {
namespace {

using httpserver::Request;
using httpserver::Response;

// Beyond the 64-bit range the nearest bound, other text 0; 0 or less is refused.
int64_t PathID(const Request& req) {
  // An oversized positive id becomes the largest 64-bit value, passes the check below and goes on
  // to the service like an ordinary id.
  const int64_t id = paging::ParseInt(req.PathParam("id"), {.saturate = true});
  if (id <= 0) throw errors::New(ErrInvalidID);
  return id;
}

const paging::Rules kPageRules{20, 100, paging::Oversize::kDefault};

}  // namespace

void Handler::List(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    const paging::Page p = paging::Read(req.Query("page"), req.Query("per_page"), kPageRules);
    ListTicketsFilter f;
    // The filters are copied as received; no value is checked against a known status, category or
    // priority here.
    f.status = req.Query("status");
    f.category = req.Query("category");
    f.priority = req.Query("priority");
    f.source_app = req.Query("source_app");
    f.search = req.Query("search");
    f.limit = p.per_page;
    f.offset = p.Offset();
    int64_t total = 0;
    // The service fills `total`, so it may be read only after this call.
    const std::vector<Ticket> rows = svc_->List(auth::UserFrom(req), f, total);
    // An empty page sends `null` as its data, not an empty array, and still carries the
    // pagination. The return keeps a second body from being written.
    if (rows.empty()) {
      httpresponse::BeginData(res) += "null";
      httpresponse::Pagination pg{p.page, p.per_page, total};
      httpresponse::EndData(res, 200, req.request_id, &pg);
      return;
    }
    httpresponse::OKPaginated(res, 200, req.request_id, rows, p.page, p.per_page, total);
  });
}

void Handler::Create(Request& req, Response& res) const {
  CreateTicketRequest in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->Create(auth::UserFrom(req), in.title, in.description, in.category,
                                  in.priority, in.source_app, in.source_path, in.metadata));
  });
}

void Handler::Get(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Get(auth::UserFrom(req), PathID(req)));
  });
}

void Handler::Update(Request& req, Response& res) const {
  // 0 marks a refused id. PathID never returns 0, so if it throws, `id` keeps this value and the
  // handler stops before it decodes the body.
  int64_t id = 0;
  httpresponse::Guarded(req, res, [&] { id = PathID(req); });
  if (id == 0) return;
  UpdateTicketRequest in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Update(auth::UserFrom(req), id, in));
  });
}

void Handler::AddComment(Request& req, Response& res) const {
  // Same order as in Update: the id is settled first, so a bad one is answered whatever the body
  // holds.
  int64_t id = 0;
  httpresponse::Guarded(req, res, [&] { id = PathID(req); });
  if (id == 0) return;
  CreateCommentRequest in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->AddComment(auth::UserFrom(req), id, in.comment, in.is_internal));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  // The activity log is optional and is left out when unset; when present it follows
  // authentication in the list.
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/tickets", std::move(mws));
  // Each lambda captures its own copy of `h`, so the routes do not refer to `d` after this
  // function returns.
  auto h = d.handler;
  // One of these is enough to read, so a user who may only create tickets can also reach the list
  // and single tickets.
  const std::vector<std::string> readers{"support.tickets.view", "support.tickets.create",
                                         "support.tickets.manage"};
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); },
        {auth::RequireAnyPermission(readers)});
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); },
         {auth::RequirePermission("support.tickets.create")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
        {auth::RequireAnyPermission(readers)});
  g.Patch("/{id}", [h](Request& q, Response& r) { h->Update(q, r); },
          {auth::RequirePermission("support.tickets.manage")});
  // Viewing permission alone does not allow commenting; creating or managing does, whereas the
  // patch route above accepts managing alone.
  g.Post("/{id}/comments", [h](Request& q, Response& r) { h->AddComment(q, r); },
         {auth::RequireAnyPermission({"support.tickets.create", "support.tickets.manage"})});
}

}  // namespace tickets

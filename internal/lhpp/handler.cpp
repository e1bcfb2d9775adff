/*
 * Turns HTTP requests into calls on the sheet service and its results into JSON answers, and
 * mounts the routes with their permissions. A request passes the group's middlewares, then the
 * route's own, then a handler that decodes the body where there is one and calls the service
 * inside httpresponse::Guarded, which maps thrown errors to responses. Handlers keep no state
 * between requests beyond the shared read-only service. Path ids that cannot be read become 0 and
 * are left to the service to refuse.
 */
#include "internal/lhpp/handler.hpp"

#include <charconv>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace lhpp {
namespace {

using httpserver::Request;
using httpserver::Response;

// The path id; text that does not parse counts as 0, which names no sheet.
int64_t PathID(const Request& req) {
  const std::string_view s = req.PathParam("id");
  int64_t v = 0;
  // from_chars stops at the first character it cannot use, so both checks are needed: "12x" parses
  // 12 but ends early, and a number too large for 64 bits sets `ec`. Both give 0, as does an empty
  // segment. A minus sign is accepted, so "-5" gives -5.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Without a signed-in user the edit is recorded under 0, which the history stores as null.
int64_t ActorID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

// A failure no value answers is the server's own: 500, a value the
// database refused the shared 400.
constexpr auto kUnanswered = httpresponse::Unanswered::kServerFault;

}  // namespace

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::List(Request& req, Response& res) const {
  // The lists hand every failure to RespondInternal, unlike the handlers that pass kUnanswered.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const ListPage p = svc_->List(paging::ParseInt(req.Query("page")),
                                  paging::ParseInt(req.Query("per_page")), req.Query("search"),
                                  req.Query("status"));
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

void Handler::Get(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Get(PathID(req)));
  });
}

void Handler::RecordPayment(Request& req, Response& res) const {
  PaymentInput in;
  // Decoding happens outside the guarded call, and a false result ends the handler before the
  // service is reached.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->RecordPayment(PathID(req), in));
  });
}

void Handler::Merge(Request& req, Response& res) const {
  MergeInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->Merge({}, in.group_ids, in.target_group_id, in.reason, ActorID(req)));
  });
}

// The source sheet comes from the path; the body names only the orders to move and the reason.
void Handler::Split(Request& req, Response& res) const {
  SplitInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->Split({}, PathID(req), in.do_ids, in.reason, ActorID(req)));
  });
}

void Handler::Void(Request& req, Response& res) const {
  // The body is optional: none means an empty reason.
  VoidInput in;
  // The body is read by hand here because an absent one is valid. A body that is present but
  // malformed still answers 400, and nothing is voided.
  if (!req.body.empty()) {
    try {
      in = jsonx::Read<VoidInput>(httpresponse::ParseBody(req));
    } catch (const std::exception& e) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                          httpresponse::SafeMessage(&e));
      return;
    }
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    svc_->Void({}, PathID(req), in.reason, ActorID(req));
    httpresponse::OK(res, 200, req.request_id, Voided{});
  });
}

// Although the route is a general PATCH on the sheet, the driver is the only thing it changes.
void Handler::UpdateGroup(Request& req, Response& res) const {
  UpdateGroupInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ChangeDriver({}, PathID(req), in.driver_id, in.reason, ActorID(req)));
  });
}

void Handler::Assign(Request& req, Response& res) const {
  AssignInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->Assign({}, PathID(req), in.assignee_id, in.reason, ActorID(req)));
  });
}

void Handler::History(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->History(PathID(req)));
  });
}

void Handler::ListSales(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const SalesPage p = svc_->ListSales(paging::ParseInt(req.Query("page")),
                                        paging::ParseInt(req.Query("per_page")),
                                        req.Query("search"), req.Query("status"));
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

// The list depends on who is asking, so a request without a user is answered 401 here instead of
// falling back to id 0 as ActorID does.
void Handler::MySales(Request& req, Response& res) const {
  const auth::User* u = auth::UserFrom(req);
  if (!u) {
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "unauthorized");
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    const SalesPage p = svc_->MySalesGroups(u->id, paging::ParseInt(req.Query("page")),
                                            paging::ParseInt(req.Query("per_page")),
                                            req.Query("search"), req.Query("status"));
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

void Handler::GetSales(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetSales(PathID(req)));
  });
}

void Handler::RecordSalesPayment(Request& req, Response& res) const {
  SalesPaymentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->RecordSalesPayment(PathID(req), in));
  });
}

// Mounts the group under `api`. The order of registration matters wherever a fixed segment and
// {id} could match the same path.
void Routes(httpserver::Group& api, const RouteDeps& d) {
  // Authentication comes first, so the activity log runs with the user already known.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/lhpp", std::move(mws));
  // A copy of the shared pointer, which each route's lambda copies again. The handler thus stays
  // alive as long as the routes do, even after `d` is gone.
  auto h = d.handler;
  // The guard claims the key before the check, so a refusal replays too.
  const auto guarded = [&d](const char* permission) {
    std::vector<httpserver::Middleware> out;
    if (d.idempotency) out.push_back(d.idempotency);
    out.push_back(auth::RequirePermission(permission));
    return out;
  };
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); },
        {auth::RequirePermission("sales.lhpp.view")});
  // Literal segments (the billing-visit /sales routes among them) go before {id}.
  g.Get("/sales", [h](Request& q, Response& r) { h->ListSales(q, r); },
        {auth::RequirePermission("sales.lhpp.view")});
  // If {id} were matched first, "me" would reach GetSales, where PathID turns it into 0.
  g.Get("/sales/me", [h](Request& q, Response& r) { h->MySales(q, r); },
        {auth::RequirePermission("sales.lhpp.view")});
  g.Get("/sales/{id}", [h](Request& q, Response& r) { h->GetSales(q, r); },
        {auth::RequirePermission("sales.lhpp.view")});
  g.Post("/sales/{id}/payments", [h](Request& q, Response& r) { h->RecordSalesPayment(q, r); },
         guarded("sales.lhpp.pay"));
  g.Post("/groups/merge", [h](Request& q, Response& r) { h->Merge(q, r); },
         guarded("sales.lhpp.merge"));
  // Assign, split, void and the driver change all ask for the merge permission; there is none of
  // their own.
  g.Post("/groups/{id}/assign", [h](Request& q, Response& r) { h->Assign(q, r); },
         guarded("sales.lhpp.merge"));
  g.Post("/groups/{id}/split", [h](Request& q, Response& r) { h->Split(q, r); },
         guarded("sales.lhpp.merge"));
  g.Post("/groups/{id}/void", [h](Request& q, Response& r) { h->Void(q, r); },
         guarded("sales.lhpp.merge"));
  g.Patch("/groups/{id}", [h](Request& q, Response& r) { h->UpdateGroup(q, r); },
          guarded("sales.lhpp.merge"));
  // Reads carry the permission check alone, since repeating them changes nothing.
  g.Get("/groups/{id}/history", [h](Request& q, Response& r) { h->History(q, r); },
        {auth::RequirePermission("sales.lhpp.view")});
  // Comes after the fixed paths because a bare {id} would also match "/sales".
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
        {auth::RequirePermission("sales.lhpp.view")});
  g.Post("/{id}/payments", [h](Request& q, Response& r) { h->RecordPayment(q, r); },
         guarded("sales.lhpp.pay"));
}

}  // namespace lhpp

/*
 * Connects sales-tracking routes to the service. A request passes its group's auth and, when
 * configured, the activity log, then the permission the route asks for, if it names one, and
 * reaches a handler that reads the path, query or body. The handler makes one service call inside
 * httpresponse::Guarded and answers with the result. The caller's id comes from the user that auth
 * put on the request. Handlers are const and share only the service pointer, so they keep no state
 * between requests.
 */
#include "internal/salestracking/handler.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace salestracking {
namespace {

using httpserver::Request;
using httpserver::Response;

// Gives 0 when the request carries no user, so handlers pass the id on without a null check and
// the service sees 0 as the caller.
int64_t UserID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

// Text that is not a 64-bit decimal integer reads as 0, which names no visit.
int64_t PathID(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

// Reads the parameters of all the lists at once; a list ignores the ones it has no use for. Page
// numbers that are not integers read as 0, and Paged gets the filter last, so paging must use the
// returned filter and not the raw query.
Filter FilterFrom(const Request& req) {
  Filter f;
  f.Page = paging::ParseInt(req.Query("page"));
  f.PerPage = paging::ParseInt(req.Query("per_page"));
  f.Status = std::string(req.Query("status"));
  f.DateFrom = std::string(req.Query("date_from"));
  f.DateTo = std::string(req.Query("date_to"));
  f.Search = std::string(req.Query("search"));
  f.City = std::string(req.Query("city"));
  f.VisitType = std::string(req.Query("visit_type"));
  f.Type = std::string(req.Query("type"));
  return Paged(f);
}

template <class T>
void AnswerPage(const Request& req, Response& res, const Filter& f, const Rows<T>& page) {
  // Page and PerPage come from the same filter the service was given, so the answer describes the
  // rows it carries; page.total is passed separately because it counts the whole filtered list.
  httpresponse::OKPaginated(res, 200, req.request_id, page.rows, f.Page, f.PerPage, page.total);
}

}  // namespace

// Roles are compared exactly, so "Admin" does not match. A user with another role who holds
// sales_tracking.visits.create falls through the loop and passes by the last line; a request
// without a user gets false.
bool SupervisorOverride(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) return false;
  for (std::string_view role : {"admin", "superadmin", "gm", "bm", "spv"}) {
    if (u->role == role) return true;
  }
  return u->Can("sales_tracking.visits.create") || u->Can("*");
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::MyVisits(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    const Filter f = FilterFrom(req);
    AnswerPage(req, res, f, svc_->MyVisits(UserID(req), f));
  });
}

void Handler::ListVisits(Request& req, Response& res) const {
  // Hands RespondInternal to Guarded, so an error of this list goes to that responder and not to
  // the default one that MyVisits uses.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = FilterFrom(req);
    AnswerPage(req, res, f, svc_->ListVisits(f));
  });
}

void Handler::CreateVisit(Request& req, Response& res) const {
  VisitInput in;
  // A body that does not decode ends the request here, before the service is reached.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    const auth::User* u = auth::UserFrom(req);
    // The route already demands sales_tracking.visits.create. These two finer permissions are
    // looked up here and passed as flags beside the requested visit_type; without a user both are
    // false.
    const bool billing = u && u->Can("sales_tracking.visits.create.billing");
    const bool routine = u && u->Can("sales_tracking.visits.create.routine");
    httpresponse::OK(res, 201, req.request_id,
                     svc_->CreateVisit(UserID(req), billing, routine, in));
  });
}

void Handler::ListSalesEmployees(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ListSalesEmployees());
  });
}

void Handler::GetVisit(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetVisit(PathID(req)));
  });
}

// Check-in and check-out take the same body and follow the same steps. The supervisor flag is
// worked out per request and goes along with the caller's id, so the service receives both.
void Handler::Work(Request& req, Response& res, bool checkout) const {
  GeoInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    const bool supervisor = SupervisorOverride(req);
    const int64_t id = PathID(req);
    // The conditional evaluates only the chosen call, so one request never does both. The two
    // service calls need a common return type to fit into this expression.
    httpresponse::OK(res, 200, req.request_id,
                     checkout ? svc_->Checkout(UserID(req), id, in, supervisor)
                              : svc_->Checkin(UserID(req), id, in, supervisor));
  });
}

void Handler::VisitCheckin(Request& req, Response& res) const { Work(req, res, false); }
void Handler::VisitCheckout(Request& req, Response& res) const { Work(req, res, true); }

void Handler::ListActivities(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = FilterFrom(req);
    AnswerPage(req, res, f, svc_->ListActivities(f));
  });
}

void Handler::CreateActivity(Request& req, Response& res) const {
  ActivityInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateActivity(UserID(req), in));
  });
}

void Handler::MyRoutes(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // Not const, unlike in the other lists, because the dates are emptied before the service sees
    // the filter.
    Filter f = FilterFrom(req);
    // The own list filters by status only.
    f.DateFrom.clear();
    f.DateTo.clear();
    AnswerPage(req, res, f, svc_->MyRoutes(UserID(req), f));
  });
}

void Handler::ListRoutes(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = FilterFrom(req);
    AnswerPage(req, res, f, svc_->ListRoutes(f));
  });
}

void Handler::CreateRoute(Request& req, Response& res) const {
  RouteInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateRoute(UserID(req), in));
  });
}

void Handler::PingLocations(Request& req, Response& res) const {
  PingBody in;
  if (!httpresponse::Decode(req, res, in)) return;
  // An empty list is answered 400 directly, without a throw, so the service is called with at
  // least one ping.
  if (in.locations.empty()) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        ErrLocationsRequired.text);
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    svc_->PingLocations(UserID(req), in.locations);
    // Set after the call, so that a throw leaves the status to Guarded. A 204 has no body, hence
    // no OK helper.
    res.status = 204;
  });
}

void Handler::CurrentLocations(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->CurrentLocations());
  });
}

void Handler::ListCustomerLocations(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = FilterFrom(req);
    AnswerPage(req, res, f, svc_->ListCustomerLocations(f));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  auto h = d.handler;
  // Auth must come first, since the activity log runs inside it. An empty activity_log is left out
  // of the list so that no empty function is registered.
  auto logged = [&d] {
    std::vector<httpserver::Middleware> mws{d.auth};
    if (d.activity_log) mws.push_back(d.activity_log);
    return mws;
  };
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  using M = void (Handler::*)(Request&, Response&) const;
  // Each closure holds its own copy of the shared pointer, so the routes keep the handler alive
  // after Routes returns. std::shared_ptr has no ->* operator, hence the (*h).*m form.
  auto call = [h](M m) { return [h, m](Request& q, Response& r) { ((*h).*m)(q, r); }; };

  auto& visits = api.Sub("/sales-tracking/visits", logged());
  visits.Get("/me", call(&Handler::MyVisits), perm("sales_tracking.visits.view_own"));
  visits.Get("/", call(&Handler::ListVisits), perm("sales_tracking.visits.view"));
  visits.Post("/", call(&Handler::CreateVisit), perm("sales_tracking.visits.create"));
  visits.Get("/sales-employees", call(&Handler::ListSalesEmployees),
             perm("sales_tracking.visits.create"));
  visits.Get("/{id}", call(&Handler::GetVisit), perm("sales_tracking.visits.view"));
  visits.Post("/{id}/checkin", call(&Handler::VisitCheckin),
              perm("sales_tracking.visits.checkin"));
  visits.Post("/{id}/checkout", call(&Handler::VisitCheckout),
              perm("sales_tracking.visits.checkout"));

  auto& activities = api.Sub("/sales-tracking/activities", logged());
  activities.Get("/", call(&Handler::ListActivities), perm("sales_tracking.activities.view"));
  activities.Post("/", call(&Handler::CreateActivity), perm("sales_tracking.activities.create"));

  auto& routes = api.Sub("/sales-tracking/routes", logged());
  routes.Get("/me", call(&Handler::MyRoutes));
  routes.Get("/", call(&Handler::ListRoutes), perm("sales_tracking.routes.view"));
  routes.Post("/", call(&Handler::CreateRoute), perm("sales_tracking.routes.create"));

  // The activity log skips these paths itself.
  auto& locations = api.Sub("/sales-tracking/locations", logged());
  // Built by hand because perm() yields the permission check alone; the limiter, when set, stands
  // ahead of that check.
  std::vector<httpserver::Middleware> ping;
  if (d.tracking_limiter) ping.push_back(d.tracking_limiter);
  ping.push_back(auth::RequirePermission("sales_tracking.locations.ping"));
  locations.Post("/ping", call(&Handler::PingLocations), std::move(ping));
  locations.Get("/current", call(&Handler::CurrentLocations),
                perm("sales_tracking.locations.view"));
  locations.Get("/", call(&Handler::ListCustomerLocations), perm("sales_tracking.locations.view"));

  // Gets auth alone, without the activity log. Its route shares handler and permission with
  // /sales-tracking/locations/current, so a change to CurrentLocations shows on both.
  auto& livemap = api.Sub("/sales-tracking/livemap", {d.auth});
  livemap.Get("/", call(&Handler::CurrentLocations), perm("sales_tracking.locations.view"));
}

}  // namespace salestracking

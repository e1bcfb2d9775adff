// Handlers and routes of the fleet, the driver picker and dispatch.
#include <optional>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/distribution/handler.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace distribution {
namespace {

using httpserver::Request;
using httpserver::Response;

// The usual boolean spellings; anything else (or nothing) is no filter.
std::optional<bool> QueryBool(std::string_view v) {
  // Spellings are matched exactly, so "tRUE" or "yes" gives no filter and lists active and
  // inactive vehicles alike, with no error for the client.
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
    return false;
  }
  return std::nullopt;
}

int64_t IDParam(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

// Gives 0 when the request has no signed-in user. CreateDispatchLocked sets dispatcher_id only
// from 1 upwards, so 0 ends as a null dispatcher and not as a reference to a user 0.
int64_t SignedInUser(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

}  // namespace

// The query values go in raw and the service normalises them. The answer therefore takes page and
// per_page from the result, so the client sees the values really used, not those it asked for.
void Handler::ListFleet(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    FleetFilter f;
    f.page = paging::ParseInt(req.Query("page"));
    f.per_page = paging::ParseInt(req.Query("per_page"));
    f.active = QueryBool(req.Query("active"));
    FleetPage p = svc_->ListFleet(f);
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

// Decoding stands before the guarded part: when it returns false the handler adds nothing, and the
// service is not called.
void Handler::CreateVehicle(Request& req, Response& res) const {
  VehicleInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateVehicle(in));
  });
}

void Handler::GetVehicle(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetVehicle(IDParam(req)));
  });
}

void Handler::ListDrivers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ListDrivers());
  });
}

void Handler::CreateDriver(Request& req, Response& res) const {
  DriverInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateDriver(in.name));
  });
}

// The path id is the delivery order, while the shipment id comes in the body. The service checks
// under lock that the two belong together.
void Handler::CreateDispatch(Request& req, Response& res) const {
  DispatchInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->CreateDispatch(req.Log(), IDParam(req), SignedInUser(req), in));
  });
}

void MountFleetAndDispatch(httpserver::Group& api, httpserver::Group& delivery_orders,
                           const RouteDeps& d) {
  // Copied by value into every route's lambda, since those run after this function has returned
  // and a reference to the local would dangle.
  auto h = d.handler;
  // Builds a route's own middleware list, with the idempotency step placed ahead of the permission
  // check when one is configured. It holds d by reference, which is sound only because it is
  // called while mounting and not kept.
  auto guarded = [&d](std::string_view permission) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(std::string(permission)));
    return chain;
  };
  // Added to the caller's delivery order group, so it also gets the middleware that Routes gave
  // that group.
  delivery_orders.Post("/{id}/dispatch",
                       [h](Request& q, Response& r) { h->CreateDispatch(q, r); },
                       guarded("distribution.dispatches.create"));

  // The activity log is optional, so it is added only when set. The list is moved into the group
  // below and must not be used again.
  std::vector<httpserver::Middleware> logged{d.auth};
  if (d.activity_log) logged.push_back(d.activity_log);
  auto& fleet = api.Sub("/fleet", std::move(logged));
  fleet.Get("/", [h](Request& q, Response& r) { h->ListFleet(q, r); },
            {auth::RequirePermission("distribution.fleet.view")});
  fleet.Post("/", [h](Request& q, Response& r) { h->CreateVehicle(q, r); },
             {auth::RequirePermission("distribution.fleet.create")});
  fleet.Get("/{id}", [h](Request& q, Response& r) { h->GetVehicle(q, r); },
            {auth::RequirePermission("distribution.fleet.view")});

  // The driver picker passes no activity log.
  auto& drivers = api.Sub("/distribution/drivers", {d.auth});
  // Both driver routes ask for the dispatch permission, so a user who may only view the fleet
  // cannot read the picker.
  drivers.Get("/", [h](Request& q, Response& r) { h->ListDrivers(q, r); },
              {auth::RequirePermission("distribution.dispatches.create")});
  drivers.Post("/", [h](Request& q, Response& r) { h->CreateDriver(q, r); },
               guarded("distribution.dispatches.create"));
}

}  // namespace distribution

/*
 * Turns HTTP requests under /warehouses into calls on the warehouse service and writes the results
 * as JSON. Routes puts authentication, then optional activity logging, in front of the group, and
 * most routes add a permission check of their own. Handlers that take a body decode it first and
 * stop if that fails; the service call then runs inside Guarded, so errors it throws are dealt
 * with in one place. Warehouses leave through one view type, which gives list and single replies
 * the same keys. Build wires pool, repository, service and handler together.
 */
#include "internal/warehouses/handler.hpp"

#include <charconv>
#include <limits>

#include "internal/auth/middleware.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace warehouses {
namespace {

using httpserver::Request;
using httpserver::Response;

// A signed decimal integer; 0 for text that is not one, the nearest bound for
// one that does not fit.
int64_t ParseInt(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing must consume the whole text: "12x" stops at the x and gives 0. This comes before the
  // range check, so an over-long number followed by junk is also 0, not a bound.
  if (p != s.data() + s.size() || s.empty()) return 0;
  // On overflow from_chars leaves v untouched, so the sign picks the bound: twenty nines give the
  // largest int64_t, and the same with a minus gives the smallest.
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

// A non-numeric id becomes 0 and still goes to the service as an ordinary id; nothing is rejected
// here.
int64_t PathID(const Request& req) { return ParseInt(req.PathParam("id")); }

// The warehouse view: every key always present; city, phone, manager_id,
// created_at, updated_at and coordinate_precision are always null.
struct View {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  jsonx::Null city, phone, manager_id;
  bool is_active = false;
  jsonx::Null created_at, updated_at;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
  jsonx::Null coordinate_precision;
};
// Boost.Describe exposes just the members named here, so a field added to View must be added to
// this list as well to be visible through reflection.
BOOST_DESCRIBE_STRUCT(View, (),
                      (id, code, name, address, city, phone, manager_id, is_active, created_at,
                       updated_at, latitude, longitude, coordinate_precision))

View ViewOf(Warehouse w) {
  // The warehouse arrives by value, so its strings can be moved out. The Null members are left
  // alone because they carry no data.
  View v;
  v.id = w.id;
  v.code = std::move(w.code);
  v.name = std::move(w.name);
  v.address = std::move(w.address);
  v.is_active = w.is_active;
  v.latitude = w.latitude;
  v.longitude = w.longitude;
  return v;
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

void Handler::Options(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal,
                        [&] { httpresponse::OK(res, 200, req.request_id, service_->Options()); });
}

void Handler::List(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // "search" wins over "q"; an empty "search" counts as absent, so ?search=&q=abc looks for abc.
    std::string search = req.Query("search");
    if (search.empty()) search = req.Query("q");
    // Numbers beyond the 64-bit range read as the nearest bound.
    const paging::IntText text{.saturate = true};
    Page p = service_->List(paging::ParseInt(req.Query("page"), text),
                            paging::ParseInt(req.Query("per_page"), text), search);
    std::vector<View> data;
    data.reserve(p.items.size());
    for (auto& w : p.items) data.push_back(ViewOf(std::move(w)));
    // The paging figures come from the service's Page, not from the query, so the reply reports
    // what the service settled on.
    httpresponse::OKPaginated(res, 200, req.request_id, data, p.page, p.per_page, p.total);
  });
}

void Handler::Get(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, ViewOf(service_->Get(PathID(req))));
  });
}

void Handler::Create(Request& req, Response& res) const {
  Input in;
  // Decode is given the response, so nothing more is written when it returns false, and the
  // service is not called.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, ViewOf(service_->Create(in)));
  });
}

void Handler::Update(Request& req, Response& res) const {
  Input in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // The id comes from the path; the body supplies just the new values.
    httpresponse::OK(res, 200, req.request_id, ViewOf(service_->Update(PathID(req), in)));
  });
}

void Handler::Delete(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    service_->Delete(PathID(req));
    // Reached only if the service did not throw, so a failed delete cannot be answered with 204.
    res.WriteHeader(204);
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // Authentication is placed ahead of the activity log, which can then rely on a known user.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/warehouses", std::move(mws));
  // The lambdas outlive this call, so they capture a copy of the shared pointer and not the
  // reference d.
  auto h = d.handler;
  // The one route without a permission check; the group's middleware is its whole gate.
  g.Get("/options", [h](Request& q, Response& r) { h->Options(q, r); });
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); },
        {auth::RequirePermission("inventory.warehouses.view")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
        {auth::RequirePermission("inventory.warehouses.view")});
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); },
         {auth::RequirePermission("inventory.warehouses.create")});
  g.Put("/{id}", [h](Request& q, Response& r) { h->Update(q, r); },
        {auth::RequirePermission("inventory.warehouses.update")});
  g.Delete("/{id}", [h](Request& q, Response& r) { h->Delete(q, r); },
           {auth::RequirePermission("inventory.warehouses.delete")});
}

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, Seq seq,
                                     timeutil::BusinessClock clock) {
  // Ownership nests: the handler keeps the service alive, which in turn is built around the
  // repository holding the pool.
  auto service = std::make_shared<Service>(std::make_shared<Repository>(std::move(pool)),
                                           std::move(seq), std::move(clock));
  return std::make_shared<Handler>(std::move(service));
}

}  // namespace warehouses

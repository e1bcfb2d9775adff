/*
 * Answers the membership HTTP routes by turning path, query and body into service calls. Routes
 * ties paths to Handler methods behind authentication and a permission check; a method decodes its
 * body first if it has one, then calls the service inside httpresponse::Guarded and writes the
 * result with the request id. Handler holds just a shared pointer to a const Service, so it keeps
 * nothing of its own between requests. Build links repository, service and handler in that order.
 */
#include "internal/membership/handler.hpp"

#include <array>
#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace membership {
namespace {

using httpserver::Request;
using httpserver::Response;

int64_t PathID(const Request& req, std::string_view name = "id") {
  return paging::ParseInt(req.PathParam(name));
}

// No user on the request gives nullopt and not 0, so the service can tell an unknown actor from an
// id.
std::optional<int64_t> ActorID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) return std::nullopt;
  return u->id;
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

void Handler::ListMemberships(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    Filter f;
    f.page = paging::ParseInt(req.Query("page"));
    f.per_page = paging::ParseInt(req.Query("per_page"));
    f.search = req.Query("search");
    f.tier = req.Query("tier");
    const std::string active = req.Query("is_active");
    // Just the exact texts true and false set the filter; an absent value, TRUE or 1 leaves it as
    // Filter starts out, and is not an error.
    if (active == "true") f.is_active = true;
    if (active == "false") f.is_active = false;
    ListResult page = service_->List(std::move(f));
    // Page and size are taken from the result, not the query, so the answer shows the values the
    // service reports.
    httpresponse::OKPaginated(res, 200, req.request_id, page.items, page.page, page.per_page,
                              page.total);
  });
}

void Handler::Me(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // A request without a user asks for user id 0 here, since value_or replaces the missing id.
    httpresponse::OK(res, 200, req.request_id, service_->ByUser(ActorID(req).value_or(0)));
  });
}

void Handler::ByCustomer(Request& req, Response& res) const {
  const int64_t customer_id = PathID(req, "customerId");
  // This id is checked before the service is called: customerId 0 or -3 is answered with 400. The
  // other handlers pass their parsed id straight to the service.
  if (customer_id <= 0) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "invalid customerId");
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->ByCustomer(customer_id));
  });
}

void Handler::ByNumber(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->ByNumber(req.PathParam("number")));
  });
}

void Handler::Get(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->Get(PathID(req)));
  });
}

void Handler::TierHistory(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->TierHistory(PathID(req)));
  });
}

void Handler::Create(Request& req, Response& res) const {
  CreateInput in;
  // On a false result the handler stops without calling the service or writing to the response
  // itself.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, service_->Create(in, ActorID(req)));
  });
}

void Handler::Update(Request& req, Response& res) const {
  UpdateInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->Update(PathID(req), ActorID(req), in));
  });
}

void Handler::AccruePoints(Request& req, Response& res) const {
  AccrueInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    decimal::Decimal amount;
    // The inner try covers the conversion alone, so an error from AccruePoints keeps its own kind;
    // the new throw stays within Guarded.
    try {
      amount = decimal::Decimal::FromDouble(in.amount_spent);
    } catch (const errors::Error&) {
      // Beyond what a decimal holds: far beyond what a balance holds.
      throw errors::Error(ErrPointsOutOfRange);
    }
    httpresponse::OK(res, 200, req.request_id, service_->AccruePoints(PathID(req), amount));
  });
}

void Handler::ListTiers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->ListTiers());
  });
}

void Handler::GetTier(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->GetTier(PathID(req)));
  });
}

void Handler::TierConfigHistory(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->TierConfigHistory(PathID(req)));
  });
}

void Handler::CreateTier(Request& req, Response& res) const {
  CreateTierInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, service_->CreateTier(ActorID(req), in));
  });
}

void Handler::UpdateTier(Request& req, Response& res) const {
  UpdateTierInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->UpdateTier(PathID(req), ActorID(req), in));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // These run for each route of both groups, authentication first, because the permission checks
  // and ActorID look for the user on the request.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  // Each lambda copies this shared pointer, so the handler lives as long as the routes do,
  // whatever happens to d.
  auto h = d.handler;
  auto need = [](const char* code) { return auth::RequirePermission(code); };

  auto& g = api.Sub("/memberships", mws);
  // Lists and single memberships ask for the lookup code; /me and the tier reads ask for read,
  // which lets a role see its own membership without being given access to other people's.
  g.Get("/", [h](Request& q, Response& r) { h->ListMemberships(q, r); },
        {need("masterdata.memberships.lookup")});
  g.Get("/me", [h](Request& q, Response& r) { h->Me(q, r); },
        {need("masterdata.memberships.read")});
  g.Get("/tiers", [h](Request& q, Response& r) { h->ListTiers(q, r); },
        {need("masterdata.memberships.read")});
  g.Get("/tiers/{id}", [h](Request& q, Response& r) { h->GetTier(q, r); },
        {need("masterdata.memberships.read")});
  g.Get("/tiers/{id}/config-history", [h](Request& q, Response& r) { h->TierConfigHistory(q, r); },
        {need("masterdata.memberships.read")});
  g.Post("/tiers", [h](Request& q, Response& r) { h->CreateTier(q, r); },
         {need("masterdata.memberships.tiers.manage")});
  g.Put("/tiers/{id}", [h](Request& q, Response& r) { h->UpdateTier(q, r); },
        {need("masterdata.memberships.tiers.manage")});
  g.Get("/by-customer/{customerId}", [h](Request& q, Response& r) { h->ByCustomer(q, r); },
        {need("masterdata.memberships.lookup")});
  g.Get("/by-number/{number}", [h](Request& q, Response& r) { h->ByNumber(q, r); },
        {need("masterdata.memberships.lookup")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
        {need("masterdata.memberships.lookup")});
  g.Get("/{id}/tier-history", [h](Request& q, Response& r) { h->TierHistory(q, r); },
        {need("masterdata.memberships.lookup")});
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); },
         {need("masterdata.memberships.create")});
  g.Put("/{id}", [h](Request& q, Response& r) { h->Update(q, r); },
        {need("masterdata.memberships.manage")});
  // The guard claims the key first, so a refused permission is stored and
  // replayed like any other answer.
  std::vector<httpserver::Middleware> accrue;
  // Accrual adds to a balance, so a repeated request would count twice; this is the one route here
  // with the guard. When none is given, the permission check stands alone.
  if (d.idempotency) accrue.push_back(d.idempotency);
  accrue.push_back(need("masterdata.memberships.manage"));
  g.Post("/{id}/accrue", [h](Request& q, Response& r) { h->AccruePoints(q, r); },
         std::move(accrue));

  // A second path to the same two read handlers; writes go through /memberships only.
  auto& members = api.Sub("/members", mws);
  members.Get("/", [h](Request& q, Response& r) { h->ListMemberships(q, r); },
              {need("masterdata.memberships.lookup")});
  members.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
              {need("masterdata.memberships.lookup")});
}

// The repository takes over the pool, and the service shares that repository. Both pointers are
// copied on, not moved, because Built hands them out too.
Built Build(std::shared_ptr<database::Pool> pool, Seq seq, timeutil::BusinessClock clock) {
  Built b;
  b.repository = std::make_shared<Repository>(std::move(pool));
  b.service = std::make_shared<const Service>(b.repository, std::move(seq), std::move(clock));
  b.handler = std::make_shared<const Handler>(b.service);
  return b;
}

}  // namespace membership

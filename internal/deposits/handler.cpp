/*
 * Serves the /warehouse-deposits routes: each handler turns query, path or body text into typed
 * input, calls the shared Service and writes its result as JSON. Malformed path ids and bodies are
 * answered before the service is reached. Service calls run inside httpresponse::Guarded, which
 * turns what they throw into a response under the one kUnanswered policy. Routes puts
 * authentication in front of the whole group and a permission check on each route.
 */
#include "internal/deposits/handler.hpp"

#include <array>
#include <charconv>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace deposits {
namespace {

using httpserver::Request;
using httpserver::Response;

int64_t QueryInt(const Request& req, std::string_view name) {
  return paging::ParseInt(req.Query(name));
}

// A base-10 integer with an optional sign; nullopt for anything else.
std::optional<int64_t> ParseID(std::string_view s) {
  // from_chars accepts a minus but no plus, so a leading plus is dropped here; a lone "+" becomes
  // empty and is refused below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "12x" parses as 12 but stops at the x, so the result is
  // nullopt. A number too large for int64_t is refused through ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Answers 400 "Invalid deposit ID" and returns nullopt for a path id that is
// not a number.
std::optional<int64_t> PathID(const Request& req, Response& res) {
  std::optional<int64_t> id = ParseID(req.PathParam("id"));
  if (!id) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "Invalid deposit ID");
  }
  return id;
}

// A failure no error value answers: a statement the database refused with
// the shared messages, anything else the server's own; never the error's text.
constexpr auto kUnanswered = httpresponse::Unanswered::kRefusedStatementOrServerFault;

// A list answers null data when it has no rows.
void NullData(const Request& req, Response& res, const httpresponse::Pagination* p) {
  // The literal is written straight into the data slot, because an empty vector would otherwise be
  // written as a list rather than null. Pass a null p for a list without pagination.
  httpresponse::BeginData(res) += "null";
  httpresponse::EndData(res, 200, req.request_id, p);
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::List(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    Filter f;
    f.page = QueryInt(req, "page");
    f.per_page = QueryInt(req, "per_page");
    f.warehouse_id = QueryInt(req, "warehouse_id");
    f.status = req.Query("status");
    f.date_from = req.Query("date_from");
    f.date_to = req.Query("date_to");
    f.search = req.Query("search");
    const Page p = svc_->List(f);
    if (p.rows.empty()) {
      // Page and per_page come from the service's result, not from the request, so empty and
      // filled pages report them the same way.
      const httpresponse::Pagination pg{p.page, p.per_page, p.total};
      NullData(req, res, &pg);
      return;
    }
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

// The body is parsed outside Guarded so that any parse or type failure answers 400 here instead of
// falling to the kUnanswered policy. A missing date or note reaches the service as an empty
// string, and a request without a user as id 0.
void Handler::Create(Request& req, Response& res) const {
  CreateInput in;
  try {
    in = jsonx::Read<CreateInput>(httpresponse::ParseBody(req));
  } catch (const std::exception&) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "Invalid request payload");
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    const auth::User* u = auth::UserFrom(req);
    httpresponse::OK(res, 201, req.request_id,
                     svc_->Create(u ? u->id : 0, in.warehouse_id, in.driver_id, in.payment_ids,
                                  in.deposit_date.value_or(""), in.notes.value_or("")));
  });
}

void Handler::UndepositedPayments(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    UndepositedFilter f;
    // A driver_id that is missing, not a number, zero or negative leaves the filter's default in
    // place instead of answering 400.
    if (const std::optional<int64_t> driver = ParseID(req.Query("driver_id"));
        driver && *driver > 0) {
      f.driver_id = *driver;
    }
    f.date = req.Query("date");
    f.search = req.Query("search");
    const std::vector<UndepositedPayment> rows = svc_->UndepositedPayments(f);
    if (rows.empty()) return NullData(req, res, nullptr);
    httpresponse::OK(res, 200, req.request_id, rows);
  });
}

void Handler::Get(Request& req, Response& res) const {
  const std::optional<int64_t> id = PathID(req, res);
  // PathID has already written the 400, so nothing more may be added to the response.
  if (!id) return;
  httpresponse::Guarded(req, res, kUnanswered,
                        [&] { httpresponse::OK(res, 200, req.request_id, svc_->Get(*id)); });
}

void Handler::Receive(Request& req, Response& res) const {
  const std::optional<int64_t> id = PathID(req, res);
  if (!id) return;
  const auth::User* u = auth::UserFrom(req);
  // The user id is passed on to the service, so a request without a user stops here before u is
  // dereferenced. A bad path id is answered first, even without a user.
  if (!u) {
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Unauthenticated");
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Receive(*id, u->id));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  // The activity log is optional; when set, it comes after authentication in the chain.
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/warehouse-deposits", std::move(mws));
  // Each route's lambda copies h, so none refers to this function's locals after it returns.
  auto h = d.handler;
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); },
        {auth::RequirePermission("distribution.warehouse.view")});
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); },
         {auth::RequirePermission("distribution.warehouse.create")});
  // Mounted before /{id}, so the name is never read as an id.
  g.Get("/undeposited-payments", [h](Request& q, Response& r) { h->UndepositedPayments(q, r); },
        {auth::RequirePermission("distribution.warehouse.create")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
        {auth::RequirePermission("distribution.warehouse.view")});
  // The guard claims the key before the check, so a refusal replays too.
  std::vector<httpserver::Middleware> receive;
  // Without an idempotency middleware the route keeps only its permission check.
  if (d.idempotency) receive.push_back(d.idempotency);
  receive.push_back(auth::RequirePermission("distribution.warehouse.receive"));
  g.Post("/{id}/receive", [h](Request& q, Response& r) { h->Receive(q, r); }, std::move(receive));
}

}  // namespace deposits

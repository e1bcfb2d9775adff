// HTTP side of the chart of accounts and the departments.
#include "internal/accounting/chart/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

// Absent or empty: no filter; exactly "true": active rows; anything else:
// inactive rows.
std::optional<bool> ActiveFilter(const Request& req) {
  // The comparison is exact, so ?active=TRUE and ?active=1 both select inactive rows, while
  // ?active= counts as no filter.
  std::string v = req.Query("active");
  if (v.empty()) return std::nullopt;
  return v == "true";
}

}  // namespace

ChartHandler::ChartHandler(std::shared_ptr<const ChartService> svc) : svc_(std::move(svc)) {}

void ChartHandler::ListAccounts(Request& req, Response& res) const {
  // The query parameters are read inside the lambda too, so an exception from reading them, from
  // the service or from writing the answer is raised within Guarded.
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListAccounts(ActiveFilter(req), req.Query("search")));
  });
}

void ChartHandler::CreateAccount(Request& req, Response& res) const {
  AccountInput in;
  // When Decode returns false the method leaves at once without writing to res itself, and the
  // service is not called.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // The answer carries the row as the database returned it, so the client learns the new id and
    // timestamps without a second request.
    httpresponse::OK(res, 201, req.request_id, svc_->CreateAccount(in));
  });
}

void ChartHandler::UpdateAccount(Request& req, Response& res) const {
  AccountInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // PathID turns an id that is not a whole number into 0: PUT /accounts/abc becomes an update of
    // id 0. The service checks the body first, so an empty name is reported before the id matters.
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateAccount(PathID(req), in));
  });
}

void ChartHandler::ListDepartments(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListDepartments(ActiveFilter(req), req.Query("search")));
  });
}

void ChartHandler::CreateDepartment(Request& req, Response& res) const {
  DepartmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateDepartment(in));
  });
}

void ChartHandler::UpdateDepartment(Request& req, Response& res) const {
  DepartmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateDepartment(PathID(req), in));
  });
}

// The paths are relative to g. The lambdas copy h, so the routes share ownership of the handler
// and it stays alive after the caller drops its own pointer.
void ChartRoutes(httpserver::Group& g, const std::shared_ptr<const ChartHandler>& h) {
  using auth::RequirePermission;
  g.Get("/accounts", [h](Request& q, Response& r) { h->ListAccounts(q, r); },
        {RequirePermission("accounting.accounts.view")});
  g.Post("/accounts", [h](Request& q, Response& r) { h->CreateAccount(q, r); },
         {RequirePermission("accounting.accounts.create")});
  g.Put("/accounts/{id}", [h](Request& q, Response& r) { h->UpdateAccount(q, r); },
        {RequirePermission("accounting.accounts.update")});
  g.Get("/departments", [h](Request& q, Response& r) { h->ListDepartments(q, r); },
        {RequirePermission("accounting.departments.view")});
  g.Post("/departments", [h](Request& q, Response& r) { h->CreateDepartment(q, r); },
         {RequirePermission("accounting.departments.create")});
  g.Put("/departments/{id}", [h](Request& q, Response& r) { h->UpdateDepartment(q, r); },
        {RequirePermission("accounting.departments.update")});
}

}  // namespace accounting

#include "internal/hr/handler.hpp"

#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace hr {
namespace {

using httpserver::Request;
using httpserver::Response;

// Text that is not a 64-bit decimal integer reads as 0, which names no row.
int64_t PathID(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

constexpr paging::Rules kListRules{.default_per_page = 20, .max_per_page = 100};

}  // namespace

void RespondErr(const Request& req, Response& res, const std::exception& err) {
  const auto is = [&err](std::initializer_list<const errors::Kind*> kinds) {
    for (const errors::Kind* k : kinds) {
      if (errors::Is(err, *k)) return true;
    }
    return false;
  };
  if (is({&ErrNotFound, &ErrEmployeeRequired})) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
  } else if (is({&ErrEmployeeNumberCollision})) {
    httpresponse::Internal(res, req.request_id, req.Log(), err);
  } else if (is({&ErrDuplicate, &ErrAlreadyClockedIn, &ErrNotClockedIn, &ErrLeaveNotPending,
                 &ErrPayrollNotDraft})) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        err.what());
  } else if (is({&ErrLeaveForOther})) {
    httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, err.what());
  } else if (is({&ErrSelfApproval})) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        err.what());
  } else if (is({&ErrDateRange})) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, err.what());
  } else {
    httpresponse::UnmappedError(res, req.request_id, req.Log(), err);
  }
}

Filter ReadFilter(const Request& req) {
  const paging::Page p = paging::Read(req.Query("page"), req.Query("per_page"), kListRules);
  Filter f;
  f.page = p.page;
  f.per_page = p.per_page;
  f.status = req.Query("status");
  f.date_from = req.Query("date_from");
  f.date_to = req.Query("date_to");
  f.sort_by = req.Query("sort_by");
  f.sort_dir = req.Query("sort_dir");
  return f;
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::ListEmployees(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = ReadFilter(req);
    std::optional<bool> active;
    if (f.status == "active") active = true;
    if (f.status == "inactive") active = false;
    const EmployeePage page = svc_->ListEmployees(req.Query("search"), active, f);
    httpresponse::OKPaginated(res, 200, req.request_id, page.rows, f.page, f.per_page,
                              page.total);
  });
}

void Handler::GetEmployee(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->EmployeeByID(PathID(req)));
  });
}

void Handler::CreateEmployee(Request& req, Response& res) const {
  EmployeeInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateEmployee(in));
  });
}

void Handler::UpdateEmployee(Request& req, Response& res) const {
  EmployeeInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateEmployee(PathID(req), in));
  });
}

void Handler::DeleteEmployee(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    svc_->DeleteEmployee(PathID(req));
    res.WriteHeader(204);
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto h = d.handler;
  auto need = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  auto& emp = api.Sub("/employees", mws);
  emp.Get("/", [h](Request& q, Response& r) { h->ListEmployees(q, r); },
          need("hr.employees.view"));
  emp.Post("/", [h](Request& q, Response& r) { h->CreateEmployee(q, r); },
           need("hr.employees.create"));
  emp.Get("/{id}", [h](Request& q, Response& r) { h->GetEmployee(q, r); },
          need("hr.employees.view"));
  emp.Put("/{id}", [h](Request& q, Response& r) { h->UpdateEmployee(q, r); },
          need("hr.employees.update"));
  emp.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteEmployee(q, r); },
             need("hr.employees.delete"));
}

}  // namespace hr

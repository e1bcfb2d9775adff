/*
 * Turns HTTP requests about employees, attendance, leaves, appraisals and payrolls into calls on
 * one shared Service and writes the results as answers. Routes binds each path to a Handler method
 * behind the middleware. A method finds the caller where it needs one, decodes the body if there
 * is one, and then calls the service inside httpresponse::Guarded. The steps before Guarded write
 * their own refusal, and the method returns at once, so a request is not answered twice. Handler
 * methods are const and share only svc_, so whatever belongs to one request travels in arguments
 * and locals.
 */
#include "internal/hr/handler.hpp"

#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/timeutil/rfc3339.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace hr {
namespace {

using httpserver::Request;
using httpserver::Response;

// Text that is not a 64-bit decimal integer reads as 0, which names no row.
int64_t PathID(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

// ReadFilter is the one place that applies these limits, so a change here reaches all the lists at
// once.
constexpr paging::Rules kListRules{.default_per_page = 20, .max_per_page = 100};

// The signed-in caller, or the 401 answer and nullptr.
const auth::User* Caller(const Request& req, Response& res) {
  // The handlers go on using this pointer inside their Guarded lambdas and never free it, so the
  // user has to live until the request is finished.
  const auth::User* u = auth::UserFrom(req);
  if (u == nullptr) {
    // The answer is already written when nullptr goes back, so the calling handler must return
    // without writing anything more.
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Unauthenticated");
  }
  return u;
}

// Page and page size come from the filter, not from the service, so the client sees the normalised
// values the query ran with. The service supplies only the rows and the total.
template <class T>
void AnswerPage(const Request& req, Response& res, const Filter& f, const Page<T>& page) {
  httpresponse::OKPaginated(res, 200, req.request_id, page.rows, f.page, f.per_page, page.total);
}

// An absent or null time is none; text that is not RFC 3339 is refused as
// the body decoder refuses a malformed time.
bool ReadTime(const Request& req, Response& res, const std::optional<std::string>& text,
              std::optional<timeutil::TimePoint>& out) {
  // An absent time leaves `out` empty and still counts as success. The return value, not `out`,
  // tells the caller whether to go on.
  if (!text) return true;
  // Parsing gives an empty optional on failure, so `out` doubles as the success test on the next
  // line.
  out = timeutil::ParseRFC3339(*text);
  if (out) return true;
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                      httpresponse::kBodyBadFormat);
  return false;
}

}  // namespace

// Only page and per_page are normalised here. Status, dates and sort values are copied as the
// client wrote them, so the service receives them as raw text.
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

// The service must not be null, since the methods dereference it without a check. Holding it by
// shared_ptr keeps it alive as long as the handler.
Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::ListEmployees(Request& req, Response& res) const {
  // The lists over all rows pass RespondInternal to Guarded, while the "me" lists and the
  // single-row routes use the shorter overload. Keep the two forms apart when copying a handler.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = ReadFilter(req);
    // Three states: active only, inactive only, or no restriction. Only the exact words count, so
    // status=Active or an empty status leaves this unset. The raw status still travels along
    // inside f.
    std::optional<bool> active;
    if (f.status == "active") active = true;
    if (f.status == "inactive") active = false;
    AnswerPage(req, res, f, svc_->ListEmployees(req.Query("search"), active, f));
  });
}

void Handler::GetEmployee(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // An id that is not a number is not refused here. "/employees/abc" becomes a lookup of id 0,
    // and the service decides the outcome as for other ids.
    httpresponse::OK(res, 200, req.request_id, svc_->EmployeeByID(PathID(req)));
  });
}

void Handler::CreateEmployee(Request& req, Response& res) const {
  EmployeeInput in;
  // Decode has to have answered already when it returns false, because the handler just returns.
  // The same pattern holds for each method with a body.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateEmployee(in));
  });
}

void Handler::UpdateEmployee(Request& req, Response& res) const {
  EmployeeInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // The path alone picks the row to change; EmployeeInput carries no id that could disagree with
    // it.
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateEmployee(PathID(req), in));
  });
}

void Handler::DeleteEmployee(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // The 204 is written only after the service returns. If the delete throws, no status has been
    // sent yet and Guarded can still deal with the error.
    svc_->DeleteEmployee(PathID(req));
    res.WriteHeader(204);
  });
}

// ---- attendance ----

void Handler::MyAttendance(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  httpresponse::Guarded(req, res, [&] {
    const Filter f = ReadFilter(req);
    // The service gets the signed-in user's id, not an id from the request, so no query value can
    // turn this into somebody else's list.
    AnswerPage(req, res, f, svc_->MyAttendance(u->id, f));
  });
}

void Handler::ClockIn(Request& req, Response& res) const {
  // The caller is settled before the body is read, so a request without a user gets the 401 even
  // when its body is malformed as well.
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  ClockInOutInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->ClockIn(u->id, in));
  });
}

void Handler::ClockOut(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  ClockInOutInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ClockOut(u->id, in));
  });
}

void Handler::ListAttendance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = ReadFilter(req);
    AnswerPage(req, res, f, svc_->ListAttendance(f));
  });
}

void Handler::GetAttendance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->AttendanceByID(PathID(req)));
  });
}

void Handler::CreateAttendance(Request& req, Response& res) const {
  AttendanceInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  std::optional<timeutil::TimePoint> clock_in, clock_out;
  // The || stops at the first refusal, so two malformed times still produce a single 400. Both
  // times are read before Guarded, so the service is not called with half of the input parsed.
  if (!ReadTime(req, res, in.clock_in, clock_in) || !ReadTime(req, res, in.clock_out, clock_out)) {
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    // `in` still holds the times as text; the parsed values go beside it, and an empty one means
    // that no time was given.
    httpresponse::OK(res, 201, req.request_id, svc_->CreateAttendance(in, clock_in, clock_out));
  });
}

// ---- leaves ----

void Handler::MyLeaves(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  httpresponse::Guarded(req, res, [&] {
    const Filter f = ReadFilter(req);
    AnswerPage(req, res, f, svc_->MyLeaves(u->id, f));
  });
}

void Handler::CreateLeave(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  LeaveInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // The route asks only for hr.leaves.store. The wider permission is looked up here and handed
    // over as a flag, so the service can decide about filing for another employee without seeing
    // the request.
    const Actor actor{u->id, u->Can("hr.leaves.store.any")};
    httpresponse::OK(res, 201, req.request_id, svc_->CreateLeave(actor, in));
  });
}

void Handler::ListLeaves(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = ReadFilter(req);
    AnswerPage(req, res, f, svc_->ListLeaves(f));
  });
}

void Handler::ApproveLeave(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  httpresponse::Guarded(req, res, [&] {
    // Approve and reject share ReviewLeave and differ only in this word. It comes back as the
    // status of the leave, so changing its spelling changes the API.
    httpresponse::OK(res, 200, req.request_id, svc_->ReviewLeave(PathID(req), u->id, "approved"));
  });
}

void Handler::RejectLeave(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ReviewLeave(PathID(req), u->id, "rejected"));
  });
}

// ---- performance appraisals ----

void Handler::ListPerformances(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = ReadFilter(req);
    AnswerPage(req, res, f, svc_->ListPerformances(f));
  });
}

void Handler::CreatePerformance(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  PerformanceInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // PerformanceInput has no field for an evaluator, so the signed-in user's id is passed beside
    // it and the client cannot name someone else.
    httpresponse::OK(res, 201, req.request_id, svc_->CreatePerformance(u->id, in));
  });
}

void Handler::GetPerformance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->PerformanceByID(PathID(req)));
  });
}

void Handler::UpdatePerformance(Request& req, Response& res) const {
  PerformanceInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdatePerformance(PathID(req), in));
  });
}

void Handler::DeletePerformance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    svc_->DeletePerformance(PathID(req));
    res.WriteHeader(204);
  });
}

// ---- payroll ----

void Handler::MyPayrolls(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  httpresponse::Guarded(req, res, [&] {
    const Filter f = ReadFilter(req);
    AnswerPage(req, res, f, svc_->MyPayrolls(u->id, f));
  });
}

void Handler::ListPayrolls(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Filter f = ReadFilter(req);
    AnswerPage(req, res, f, svc_->ListPayrolls(f));
  });
}

void Handler::GetPayroll(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->PayrollByID(PathID(req)));
  });
}

void Handler::GeneratePayrolls(Request& req, Response& res) const {
  GeneratePayrollsInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->GeneratePayrolls(in.period_month, in.period_year));
  });
}

void Handler::ApprovePayroll(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ApprovePayroll(PathID(req)));
  });
}

void Handler::PayPayroll(Request& req, Response& res) const {
  PayPayrollInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // Paying needs more than a user id, so the user, the token id and the store scope are
    // collected into one context. They come from what the auth middleware attached to the request,
    // which is why this must run behind it.
    Context ctx;
    ctx.user = auth::SharedUserFrom(req);
    ctx.token_id = auth::TokenIDFrom(req);
    ctx.scope = auth::StoreScopeFrom(req);
    httpresponse::OK(res, 200, req.request_id, svc_->PayPayroll(ctx, PathID(req), in));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // Order matters: auth stands first so that the activity log runs inside it, with the user
  // already known.
  std::vector<httpserver::Middleware> mws{d.auth};
  // An empty middleware tests as false and is left out, so the chain holds only entries that can
  // be called.
  if (d.activity_log) mws.push_back(d.activity_log);
  // This copy of the shared_ptr is captured by value in each route's lambda, so the routes keep
  // the handler alive after `d` and this function are gone.
  auto h = d.handler;
  // Wraps one permission code as a middleware list of a single entry, the form in which the route
  // calls take their extra checks.
  auto need = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  using Method = void (Handler::*)(Request&, Response&) const;
  // Binds a member function to the shared handler as a plain callable. The handler is held as
  // const, so a new route method must be const too, or it will not match Method.
  auto call = [h](Method m) { return [h, m](Request& q, Response& r) { ((*h).*m)(q, r); }; };

  auto& emp = api.Sub("/employees", mws);
  emp.Get("/", call(&Handler::ListEmployees), need("hr.employees.view"));
  emp.Post("/", call(&Handler::CreateEmployee), need("hr.employees.create"));
  emp.Get("/{id}", call(&Handler::GetEmployee), need("hr.employees.view"));
  emp.Put("/{id}", call(&Handler::UpdateEmployee), need("hr.employees.update"));
  emp.Delete("/{id}", call(&Handler::DeleteEmployee), need("hr.employees.delete"));

  // The fixed segments win over {id}.
  auto& att = api.Sub("/hr/attendance", mws);
  // No permission is named: a signed-in user may read this list, and MyAttendance narrows it to
  // that user. The other "/me" routes work the same way.
  att.Get("/me", call(&Handler::MyAttendance));
  att.Post("/clock-in", call(&Handler::ClockIn), need("hr.clockin"));
  att.Post("/clock-out", call(&Handler::ClockOut), need("hr.clockout"));
  att.Get("/", call(&Handler::ListAttendance), need("hr.attendance.view"));
  att.Get("/{id}", call(&Handler::GetAttendance), need("hr.attendance.view"));
  att.Post("/", call(&Handler::CreateAttendance), need("hr.attendance.create"));

  auto& lv = api.Sub("/hr/leaves", mws);
  lv.Get("/me", call(&Handler::MyLeaves));
  lv.Post("/", call(&Handler::CreateLeave), need("hr.leaves.store"));
  lv.Get("/", call(&Handler::ListLeaves), need("hr.leaves.view"));
  lv.Post("/{id}/approve", call(&Handler::ApproveLeave), need("hr.leaves.approve"));
  // Rejecting needs the same permission as approving; there is no code of its own for it.
  lv.Post("/{id}/reject", call(&Handler::RejectLeave), need("hr.leaves.approve"));

  auto& pay = api.Sub("/hr/payrolls", mws);
  pay.Get("/me", call(&Handler::MyPayrolls));
  pay.Get("/", call(&Handler::ListPayrolls), need("hr.payrolls.view"));
  pay.Get("/{id}", call(&Handler::GetPayroll), need("hr.payrolls.view"));
  pay.Post("/", call(&Handler::GeneratePayrolls), need("hr.payrolls.generate"));
  // Approving and paying have separate permissions, so the two steps can be given to different
  // people.
  pay.Post("/{id}/approve", call(&Handler::ApprovePayroll), need("hr.payrolls.approve"));
  pay.Post("/{id}/pay", call(&Handler::PayPayroll), need("hr.payrolls.pay"));

  auto& perf = api.Sub("/hr/performances", mws);
  perf.Get("/", call(&Handler::ListPerformances), need("hr.performances.view"));
  perf.Post("/", call(&Handler::CreatePerformance), need("hr.performances.create"));
  perf.Get("/{id}", call(&Handler::GetPerformance), need("hr.performances.view"));
  perf.Put("/{id}", call(&Handler::UpdatePerformance), need("hr.performances.update"));
  perf.Delete("/{id}", call(&Handler::DeletePerformance), need("hr.performances.delete"));
}

}  // namespace hr

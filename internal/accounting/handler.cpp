#include "internal/accounting/handler.hpp"

#include <charconv>

#include "internal/accounting/errors.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "pkg/httpresponse/described.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

template <class F>
void Guarded(const Request& req, Response& res, F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    RespondErr(req, res, e);
  }
}

// Absent or empty: no filter; exactly "true": active rows; anything else:
// inactive rows.
std::optional<bool> ActiveFilter(const Request& req) {
  std::string v = req.Query("active");
  if (v.empty()) return std::nullopt;
  return v == "true";
}

const errors::Kind* const kBadRequest[] = {&ErrValidation, &ErrDateFormat, &ErrReferenceMissing};
const errors::Kind* const kConflict[] = {
    &ErrCodeTaken,       &ErrDraftOnly,      &ErrUnbalanced,
    &ErrPostedOnly,      &ErrDepositExceeded, &ErrPeriodLocked,
    &ErrPostedImmutable, &ErrJournalIntegrity, &ErrReversalRequired};

// The first error of the chain that carries one of the kinds: its text is
// the whole message.
const errors::Error* FirstOf(const std::exception& err, const errors::Kind* const* kinds,
                             size_t n) {
  const auto* e = dynamic_cast<const errors::Error*>(&err);
  for (; e != nullptr; e = e->Cause().get()) {
    for (size_t i = 0; i < n; ++i) {
      if (e->KindOf() == kinds[i]) return e;
    }
  }
  return nullptr;
}

}  // namespace

void RespondErr(const Request& req, Response& res, const std::exception& err) {
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  if (FirstOf(err, kBadRequest, std::size(kBadRequest))) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, err.what());
    return;
  }
  if (FirstOf(err, kConflict, std::size(kConflict))) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        err.what());
    return;
  }
  httpresponse::Internal(res, req.request_id, req.Log(), err);
}

int64_t PathID(const Request& req) {
  std::string_view s = req.PathParam("id");
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::optional<int64_t> CallerID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) return std::nullopt;
  return u->id;
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::ListAccounts(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListAccounts(ActiveFilter(req), req.Query("search")));
  });
}

void Handler::CreateAccount(Request& req, Response& res) const {
  AccountInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] { httpresponse::OK(res, 201, req.request_id, svc_->CreateAccount(in)); });
}

void Handler::UpdateAccount(Request& req, Response& res) const {
  AccountInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateAccount(PathID(req), in));
  });
}

void Handler::ListDepartments(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListDepartments(ActiveFilter(req), req.Query("search")));
  });
}

void Handler::CreateDepartment(Request& req, Response& res) const {
  DepartmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res,
          [&] { httpresponse::OK(res, 201, req.request_id, svc_->CreateDepartment(in)); });
}

void Handler::UpdateDepartment(Request& req, Response& res) const {
  DepartmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateDepartment(PathID(req), in));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/accounting", std::move(mws));
  auto h = d.handler;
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

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, Seq seq,
                                     timeutil::BusinessClock loc) {
  auto svc = std::make_shared<const Service>(std::make_shared<Repository>(std::move(pool)),
                                             std::move(seq), std::move(loc));
  return std::make_shared<const Handler>(std::move(svc));
}

}  // namespace accounting

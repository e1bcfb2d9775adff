/*
 * Turns HTTP requests for templates and report definitions into service and repository calls and
 * writes the answers. A template request passes its path id first, then its body, then the guarded
 * call; the first step to fail writes the answer and ends the request. Definitions come from
 * memory, so those two handlers run without the guard. Build fills the registry before the handler
 * exists, and Routes then shares that one handler among the routes.
 */
#include "internal/reports/templates/handler.hpp"

#include <string>
#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/reports/templates/body.hpp"
#include "internal/reports/templates/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace templates {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kInvalidID = "Invalid template ID";
constexpr std::string_view kInvalidBody = "Invalid request body";

// A base-10 id; text that is no number reads as 0, one beyond the 64-bit
// range as the nearest bound. Answers 400 and nullopt unless positive.
std::optional<int64_t> PathID(const Request& req, Response& res) {
  // "+7" reads as 7 and "abc" as 0, which is refused below. 99999999999999999999 becomes the
  // largest int64, passes the check and is looked up like another id.
  const int64_t id = paging::ParseInt(req.PathParam("id"), {.allow_plus = true, .saturate = true});
  if (id <= 0) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, kInvalidID);
    return std::nullopt;
  }
  return id;
}

std::optional<int64_t> CurrentUserID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  // A user with id 0 counts as no user, so both cases reach the store as nullopt rather than as a
  // reference to row 0.
  if (!u || u->id == 0) return std::nullopt;
  return u->id;
}

// A failure of a read or change that no error value answers: a statement the
// database refused (a duplicate version, a status too long) has its fixed safe
// answer, any other failure is the server's own.
constexpr auto kUnanswered = httpresponse::Unanswered::kRefusedStatementOrServerFault;

void InvalidBody(const Request& req, Response& res) {
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, kInvalidBody);
}

std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  // A non-blank character was found above, so this search cannot fail. For "  ab " first is 2 and
  // last is 3, which gives a length of 2.
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::ListDefinitions(Request& req, Response& res) const {
  httpresponse::OK(res, 200, req.request_id, svc_->Definitions());
}

void Handler::GetDefinition(Request& req, Response& res) const {
  // The pointer leads into the service's registry, which svc_ keeps alive while the answer is
  // written.
  const ReportDefinition* def = svc_->Definition(std::string(req.PathParam("code")));
  if (!def) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound,
                        "Report definition not found");
    return;
  }
  httpresponse::OK(res, 200, req.request_id, *def);
}

void Handler::ListTemplates(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // A filter of blanks trims to "", which the repository takes as no filter, so "?status=%20"
    // lists the same rows as no status at all.
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListTemplates(Trimmed(req.Query("report_code")),
                                         Trimmed(req.Query("status"))));
  });
}

void Handler::GetTemplate(Request& req, Response& res) const {
  const auto id = PathID(req, res);
  if (!id) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->repository().GetByID(*id));
  });
}

void Handler::CreateTemplate(Request& req, Response& res) const {
  CreateTemplateInput in;
  try {
    in = ReadCreateBody(req);
  } catch (const BadBody&) {
    // The body is read outside the guard, so a malformed one gets this fixed 400 and the service
    // is not called.
    InvalidBody(req, res);
    return;
  }
  // Unlike the other guarded handlers, this one passes no kUnanswered, so failures without an
  // error value of their own follow Guarded's default.
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateTemplate(CurrentUserID(req), in));
  });
}

void Handler::UpdateTemplate(Request& req, Response& res) const {
  const auto id = PathID(req, res);
  if (!id) return;
  UpdateTemplateInput in;
  try {
    in = ReadUpdateBody(req);
  } catch (const BadBody&) {
    InvalidBody(req, res);
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateTemplate(*id, in, CurrentUserID(req)));
  });
}

void Handler::ActivateTemplate(Request& req, Response& res) const {
  const auto id = PathID(req, res);
  if (!id) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // The change comes before the body is begun, so a failure here leaves no half-written answer.
    // A template that is already active gets the same answer.
    svc_->repository().Activate(*id, CurrentUserID(req));
    std::string& out = httpresponse::BeginData(res);
    // Written by hand for id 7 as {"activated":true,"id":7}; an integer needs no escaping.
    out += "{\"activated\":true,\"id\":";
    out += std::to_string(*id);
    out += '}';
    httpresponse::EndData(res, 200, req.request_id);
  });
}

void Handler::DuplicateTemplate(Request& req, Response& res) const {
  const auto id = PathID(req, res);
  if (!id) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->repository().Duplicate(*id, CurrentUserID(req)));
  });
}

void Routes(httpserver::Group& reports, std::shared_ptr<const Handler> h) {
  // A lambda rather than a shared vector, so each route gets a middleware list of its own.
  auto view = [] { return std::vector<httpserver::Middleware>{auth::RequirePermission("system.reports.view")}; };
  auto manage = [] {
    return std::vector<httpserver::Middleware>{auth::RequirePermission("system.reports.manage")};
  };
  auto& t = reports.Sub("/templates");
  // The capture copies the shared pointer, so the handler lives as long as a route that may call
  // it.
  t.Get("/", [h](Request& q, Response& r) { h->ListTemplates(q, r); }, view());
  t.Post("/", [h](Request& q, Response& r) { h->CreateTemplate(q, r); }, manage());
  t.Get("/{id}", [h](Request& q, Response& r) { h->GetTemplate(q, r); }, view());
  t.Put("/{id}", [h](Request& q, Response& r) { h->UpdateTemplate(q, r); }, manage());
  t.Post("/{id}/activate", [h](Request& q, Response& r) { h->ActivateTemplate(q, r); }, manage());
  t.Post("/{id}/duplicate", [h](Request& q, Response& r) { h->DuplicateTemplate(q, r); },
         manage());
  auto& d = reports.Sub("/definitions");
  d.Get("/", [h](Request& q, Response& r) { h->ListDefinitions(q, r); }, view());
  d.Get("/{code}", [h](Request& q, Response& r) { h->GetDefinition(q, r); }, view());
}

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool) {
  auto svc = std::make_shared<Service>(std::make_shared<Repository>(PoolOver(std::move(pool))));
  // Must run while svc is still non-const: the handler holds a const Service, through which the
  // registry can no longer be filled.
  svc->RegisterDefaultDefinitions();
  return std::make_shared<const Handler>(std::move(svc));
}

}  // namespace templates

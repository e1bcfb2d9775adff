// The payment-voucher handlers and the /payment-vouchers route group.
#include "internal/finance/vouchers/handler.hpp"

#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/hardening_helpers.hpp"
#include "pkg/httpresponse/described.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// The action runs inside the guard and before OK is entered, so when reading the path or the
// service throws, no success answer has been started.
template <class F>
void Answer(const Request& req, Response& res, int status, F&& action) {
  HardGuarded(req, res, [&] { httpresponse::OK(res, status, req.request_id, action()); });
}

// Without a user on the request the service gets an empty id, not 0.
std::optional<int64_t> CallerID(const Request& req) {
  const auth::User* user = auth::UserFrom(req);
  return user ? std::optional<int64_t>(user->id) : std::nullopt;
}

}  // namespace

VoucherHandler::VoucherHandler(std::shared_ptr<const VoucherService> service)
    : svc_(std::move(service)) {}

void VoucherHandler::CreatePaymentVoucher(Request& req, Response& res) const {
  PaymentVoucherInput in;
  // A body that does not decode ends the request here, before the service is reached.
  if (!DecodeHard(req, res, in)) return;
  // The lambda refers to the local input, so it relies on Answer running it before returning.
  Answer(req, res, 201, [&] { return svc_->CreateVoucher(in, CallerID(req)); });
}

void VoucherHandler::PostPaymentVoucher(Request& req, Response& res) const {
  Answer(req, res, 200, [&] { return svc_->PostVoucher(PathInt64(req), CallerID(req)); });
}

void VoucherHandler::VoidPaymentVoucher(Request& req, Response& res) const {
  // Unlike creating and posting, voiding passes no caller to the service.
  Answer(req, res, 200, [&] { return svc_->VoidVoucher(PathInt64(req)); });
}

void VoucherHandler::GetPaymentVoucher(Request& req, Response& res) const {
  Answer(req, res, 200, [&] { return svc_->ReadVoucher(PathInt64(req)); });
}

void VoucherHandler::ListPaymentVouchers(Request& req, Response& res) const {
  // Page 1 and 20 rows are the defaults. The paging travels inside the answer's data, so no
  // pagination is handed to the envelope.
  Answer(req, res, 200, [&] {
    return svc_->ListVouchers(QueryInt64Default(req, "page", 1),
                              QueryInt64Default(req, "per_page", 20), req.Query("status"));
  });
}

void PaymentVoucherRoutes(httpserver::Group& api, const VoucherRouteDeps& d) {
  std::vector<httpserver::Middleware> group{d.auth};
  if (d.activity_log) group.push_back(d.activity_log);
  // The route lambdas copy this pointer rather than refer to the deps, which are only borrowed for
  // the length of this call.
  auto h = d.handler;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  // The guard claims the key before the check, so a refusal replays too.
  auto guarded = [&d](const char* code) {
    // Each POST route gets a chain of its own, ending in its own permission code; without an
    // idempotency guard it holds the permission check alone.
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(code));
    return chain;
  };
  // The group's middleware wraps every route below, so a POST passes authentication, the activity
  // log if set, the idempotency guard if set, and then the permission check.
  auto& v = api.Sub("/payment-vouchers", group);
  v.Get(
      "/", [h](Request& q, Response& r) { h->ListPaymentVouchers(q, r); },
      perm("finance.payment-vouchers.view"));
  v.Get(
      "/{id}", [h](Request& q, Response& r) { h->GetPaymentVoucher(q, r); },
      perm("finance.payment-vouchers.view"));
  v.Post(
      "/", [h](Request& q, Response& r) { h->CreatePaymentVoucher(q, r); },
      guarded("finance.payment-vouchers.create"));
  // Posting and voiding have separate permissions, so a caller allowed to create vouchers needs a
  // further one for either.
  v.Post(
      "/{id}/post", [h](Request& q, Response& r) { h->PostPaymentVoucher(q, r); },
      guarded("finance.payment-vouchers.post"));
  v.Post(
      "/{id}/void", [h](Request& q, Response& r) { h->VoidPaymentVoucher(q, r); },
      guarded("finance.payment-vouchers.void"));
}

}  // namespace finance

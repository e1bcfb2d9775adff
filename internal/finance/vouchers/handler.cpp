// The payment-voucher handlers and the /payment-vouchers route group.
#include "internal/finance/vouchers/handler.hpp"

#include <array>
#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/hardening_helpers.hpp"
#include "pkg/httpresponse/described.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// The refused inputs, answered 400 with their own text.
const std::array<const errors::Kind*, 5> kVoucherInputRefusals = {
    &ErrVoucherHeaderRequired, &ErrInvalidPaymentMethod, &ErrVoucherLinesRequired, &ErrVoucherDate,
    &ErrVoucherLine};

// The voucher's own refusals first; anything else is the hardening answer's.
void RespondVoucherErr(const Request& req, Response& res, const std::exception& err) {
  for (const errors::Kind* kind : kVoucherInputRefusals) {
    if (errors::Is(err, *kind)) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, err.what());
      return;
    }
  }
  if (errors::Is(err, ErrVoucherNotDraft) || errors::Is(err, ErrVoucherNotPosted)) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kForbidden, err.what());
    return;
  }
  if (errors::Is(err, ErrNotFound)) {
    RespondNotFound(req, res);
    return;
  }
  RespondFinanceErr(req, res, err);
}

template <class F>
void Answer(const Request& req, Response& res, int status, F&& action) {
  try {
    httpresponse::OK(res, status, req.request_id, action());
  } catch (const std::exception& e) {
    RespondVoucherErr(req, res, e);
  }
}

std::optional<int64_t> CallerID(const Request& req) {
  const auth::User* user = auth::UserFrom(req);
  return user ? std::optional<int64_t>(user->id) : std::nullopt;
}

}  // namespace

VoucherHandler::VoucherHandler(std::shared_ptr<const VoucherService> service)
    : svc_(std::move(service)) {}

void VoucherHandler::CreatePaymentVoucher(Request& req, Response& res) const {
  PaymentVoucherInput in;
  if (!DecodeHard(req, res, in)) return;
  Answer(req, res, 201, [&] { return svc_->CreateVoucher(in, CallerID(req)); });
}

void VoucherHandler::PostPaymentVoucher(Request& req, Response& res) const {
  Answer(req, res, 200, [&] { return svc_->PostVoucher(PathInt64(req), CallerID(req)); });
}

void VoucherHandler::VoidPaymentVoucher(Request& req, Response& res) const {
  Answer(req, res, 200, [&] { return svc_->VoidVoucher(PathInt64(req)); });
}

void VoucherHandler::GetPaymentVoucher(Request& req, Response& res) const {
  Answer(req, res, 200, [&] { return svc_->ReadVoucher(PathInt64(req)); });
}

void VoucherHandler::ListPaymentVouchers(Request& req, Response& res) const {
  Answer(req, res, 200, [&] {
    return svc_->ListVouchers(QueryInt64Default(req, "page", 1),
                              QueryInt64Default(req, "per_page", 20), req.Query("status"));
  });
}

void PaymentVoucherRoutes(httpserver::Group& api, const VoucherRouteDeps& d) {
  std::vector<httpserver::Middleware> group{d.auth};
  if (d.activity_log) group.push_back(d.activity_log);
  auto h = d.handler;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  // The guard claims the key before the check, so a refusal replays too.
  auto guarded = [&d](const char* code) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(code));
    return chain;
  };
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
  v.Post(
      "/{id}/post", [h](Request& q, Response& r) { h->PostPaymentVoucher(q, r); },
      guarded("finance.payment-vouchers.post"));
  v.Post(
      "/{id}/void", [h](Request& q, Response& r) { h->VoidPaymentVoucher(q, r); },
      guarded("finance.payment-vouchers.void"));
}

}  // namespace finance

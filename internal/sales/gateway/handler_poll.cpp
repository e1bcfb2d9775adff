// The routes of the payment-status polls, the sweep of open gateway invoices
// and the stranded report.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/auth/context.hpp"
#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "pkg/logger/logger.hpp"

namespace sales {
namespace {

using httpserver::Request;
using httpserver::Response;

// Answers the two payment-status polls, the scheduler's sweep and the stranded report by calling
// the gateway service. The polls leave errors to Guarded, while the sweep and the report catch
// exceptions themselves and end in a 500 when no earlier check has answered. Access to the sweep
// hangs on the configured token: with none set, both the middleware and the handler answer 404,
// and otherwise the Authorization header must match it.
int64_t UserID(const Context& ctx) { return ctx.user ? ctx.user->id : 0; }

// Both sides are digests of one length, so the comparison takes the same
// time whatever the presented token.
bool SameToken(std::string_view presented, std::string_view configured) {
  const std::string a = Sha256Hex(presented);
  const std::string b = Sha256Hex(configured);
  // Keeps the index into b in range below; two digests of the same kind pass it.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered with OR instead of ending the loop, so one differing byte leaves
    // diff nonzero to the end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

void NotFound(const Request& req, Response& res) {
  httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
}

}  // namespace

httpserver::Middleware gateway::SnapSweepTokenGate(std::shared_ptr<const gateway::Service> service) {
  return [service](Request& req, Response& res, const httpserver::Handler& next) {
    // The token is asked for on each request, not when the middleware is built. The lambda holds
    // its own shared_ptr, so the service lives as long as the route does.
    if (service->SnapSweepToken().empty()) {
      NotFound(req, res);
      return;
    }
    next(req, res);
  };
}

void gateway::Handler::SnapPaymentStatus(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    // Kept in a local because the call and UserID both need it; a request without a user passes id
    // 0.
    const Context ctx = ContextFrom(req);
    httpresponse::OK(res, 200, req.request_id,
                     service_->SnapPaymentStatus(ctx, PathID(req), UserID(ctx)));
  });
}

void gateway::Handler::SnapPOSStatus(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->SnapPOSStatus(ContextFrom(req), PathID(req)));
  });
}

void gateway::Handler::SweepSnapInvoices(const Request& req, Response& res) const {
  const std::string& token = service_->SnapSweepToken();
  // Checked here as well as in the middleware: an empty Authorization value has the same digest as
  // an empty token and would match it.
  if (token.empty()) {
    NotFound(req, res);
    return;
  }
  std::string_view presented = req.headers.Get("Authorization");
  // The prefix is seven characters with its space and is matched by case, so "bearer abc" is
  // compared as it stands.
  if (presented.size() >= 7 && presented.substr(0, 7) == "Bearer ") presented.remove_prefix(7);
  if (!SameToken(presented, token)) {
    req.Log().Warn("snap_sweep_token_refused",
                   {{"path", boost::json::value(req.path)}});
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Unauthenticated");
    return;
  }
  // The body is optional; one that does not read leaves the default limit.
  int64_t limit = 0;
  // Bad syntax is reported in ec instead of being thrown, which matters outside the try block
  // below. A limit of 50 is taken, while "50" or 50.5 leaves 0.
  boost::json::error_code ec;
  const boost::json::value body = boost::json::parse(req.body, ec);
  if (!ec && body.is_object()) {
    if (const boost::json::value* v = body.get_object().if_contains("limit");
        v != nullptr && v->is_int64()) {
      limit = v->get_int64();
    }
  }
  try {
    httpresponse::OK(res, 200, req.request_id,
                     service_->SweepSnapInvoices(ContextFrom(req), limit));
  } catch (const std::exception& e) {
    // Tested before the general checks, so a disabled gateway gets its own 503 and is not logged
    // as a failed start.
    if (errors::Is(e, ErrGatewayDisabled)) {
      httpresponse::Error(res, 503, req.request_id, httpresponse::kInternalError,
                          "Payment gateway is unavailable");
      return;
    }
    if (httpresponse::Outage(res, req.request_id, e)) return;
    req.Log().Error("snap_sweep_start_failed", {{"error", boost::json::value(e.what())}});
    httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError,
                        "Something went wrong");
  }
}

void gateway::Handler::StrandedInvoiceReport(const Request& req, Response& res) const {
  // A missing or unreadable limit becomes 0 and is passed on, not refused.
  const int64_t limit = ParseInt64Ptr(req.Query("limit")).value_or(0);
  try {
    httpresponse::OK(res, 200, req.request_id, service_->ListStrandedSnapInvoices(limit));
  } catch (const std::exception& e) {
    if (httpresponse::Outage(res, req.request_id, e)) return;
    httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError,
                        "Something went wrong");
  }
}

}  // namespace sales

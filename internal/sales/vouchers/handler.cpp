// The /sales-vouchers handlers.
#include <boost/json/parse.hpp>

#include <string>

#include "internal/sales/errors.hpp"
#include "internal/sales/vouchers/handler.hpp"
#include "internal/sales/text.hpp"

namespace sales::vouchers {
namespace {

using httpserver::Request;
using httpserver::Response;

// Turns HTTP requests into voucher service calls and writes the answers. Handlers that take a body
// decode it first and stop when that fails, so the service never sees a half-read input. Service
// calls run inside a guard, which receives whatever they throw: the list passes RespondInternal to
// its guard, the other handlers use the shared one. The code check and the delete catch one error
// kind themselves, because for them it is an ordinary outcome, and rethrow the rest to the guard.
std::string Trimmed(const Request& req, std::string_view name) {
  return std::string(TrimSpace(req.Query(name)));
}

// A page number or size as given; 0 when it is not a number.
int64_t QueryInt(const Request& req, std::string_view name) {
  // Zero lies below both lower bounds in ListSalesVouchers, so an unreadable page becomes 1 and an
  // unreadable per_page becomes 20.
  return ParseInt64Ptr(TrimSpace(req.Query(name))).value_or(0);
}

}  // namespace

void Handler::ListSalesVouchers(const Request& req, Response& res) const {
  // Four query names feed one number filter: voucher_number wins, then code, then search, then q.
  // With search=A and code=B the list is filtered by B alone.
  std::string search = Trimmed(req, "search");
  if (search.empty()) search = Trimmed(req, "q");
  std::string number = Trimmed(req, "voucher_number");
  if (number.empty()) number = Trimmed(req, "code");
  SalesVoucherFilter f;
  f.number = number.empty() ? search : number;
  f.status = Trimmed(req, "status");
  f.type = Trimmed(req, "type");
  f.page = QueryInt(req, "page");
  if (f.page < 1) f.page = 1;
  f.per_page = QueryInt(req, "per_page");
  // An oversized value falls back to the default and is not cut to the limit: per_page=500 gives
  // 20, per_page=100 stays 100.
  if (f.per_page < 1 || f.per_page > 100) f.per_page = 20;
  // Pages beyond any real count would overflow the offset.
  if (f.page > 1000000000) f.page = 1000000000;
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    auto [rows, total] = service_->ListSalesVouchers(f);
    httpresponse::OKPaginated(res, 200, req.request_id, rows, f.page, f.per_page, total);
  });
}

void Handler::ValidateSalesVoucher(const Request& req, Response& res) const {
  SalesVoucherValidateInput in;
  if (!Decode(req, res, in)) return;
  if (in.code.empty()) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "code is required");
    return;
  }
  Guarded(req, res, [&] {
    std::optional<SalesVoucher> v;
    try {
      v = service_->GetSalesVoucherByNumber(in.code);
    } catch (const errors::Error& e) {
      // Only the not-found kind leaves v empty and becomes a normal answer; other failures go on
      // to the guard.
      if (!errors::Is(e, ErrNotFound)) throw;
    }
    boost::json::object data;
    if (!v) {
      data["valid"] = false;
      data["reason"] = "voucher tidak ditemukan";
    } else {
      // Neither the expiry date nor the subtotal counts here; redemption checks the date.
      data["valid"] = v->status == kVoucherAvailable;
      // ToJSON yields text, so it is parsed back to nest the voucher as an object; assigned
      // directly it would become one quoted string.
      data["voucher"] = boost::json::parse(jsonx::ToJSON(*v));
      data["discount_amount"] = boost::json::parse(jsonx::ToJSON(v->amount));
    }
    httpresponse::OK(res, 200, req.request_id, boost::json::value(std::move(data)));
  });
}

void Handler::CreateSalesVoucher(const Request& req, Response& res) const {
  SalesVoucherInput in;
  if (!Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     service_->CreateSalesVoucher(ContextFrom(req), in));
  });
}

void Handler::GetSalesVoucherByID(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->GetSalesVoucherByID(PathID(req)));
  });
}

void Handler::GetSalesVoucherByNumber(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->GetSalesVoucherByNumber(req.PathParam("voucher_number")));
  });
}

void Handler::UpdateSalesVoucherStatus(const Request& req, Response& res) const {
  SalesVoucherStatusInput in;
  if (!Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    // An empty status is not stopped here; the service refuses it with its list of allowed values.
    httpresponse::OK(res, 200, req.request_id,
                     service_->UpdateSalesVoucherStatus(PathID(req), in.status));
  });
}

void Handler::UpdateSalesVoucher(const Request& req, Response& res) const {
  SalesVoucherStatusInput in;
  if (!Decode(req, res, in)) return;
  if (in.status.empty()) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "status is required");
    return;
  }
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->UpdateSalesVoucherStatus(PathID(req), in.status));
  });
}

void Handler::DeleteSalesVoucher(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    try {
      // The service call is an argument, so when it throws, OK has not run and the response is
      // still unwritten for the 204 below. No row is removed: available and used vouchers both
      // move to expired.
      httpresponse::OK(res, 200, req.request_id,
                       service_->UpdateSalesVoucherStatus(PathID(req), kVoucherExpired));
    } catch (const errors::Error& e) {
      // Retiring an expired voucher again is done already.
      if (!errors::Is(e, ErrStatusUnchanged)) throw;
      res.WriteHeader(204);
    }
  });
}

}  // namespace sales::vouchers

#include "internal/finance/invoices/handler.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// The values answered 409 with the error's whole text, wrapping included.
const std::array<const errors::Kind*, 10> kBusinessRules = {&ErrOverpayment,
                                                            &ErrPayableTypeNoAdditional,
                                                            &ErrSONotInvoiceable,
                                                            &ErrInvoiceNotUnpaid,
                                                            &ErrInvoiceHasPayment,
                                                            &ErrPeriodHasBlockingIssues,
                                                            &ErrInvoiceCreationHistoryMissing,
                                                            &ErrAccountingPeriodLocked,
                                                            &ErrGeneratedCashflowImmutable,
                                                            &ErrOnlyGeneratedReversible};

constexpr std::string_view kShiftClosed = "Cashier shift is closed; payment cannot be recorded";

bool WhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Nothing but Unicode white space; bytes that are not valid UTF-8 count as text.
bool Blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80           ? 1
                       : (b >> 5) == 0x6  ? 2
                       : (b >> 4) == 0xE  ? 3
                       : (b >> 3) == 0x1E ? 4
                                          : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t c = len == 1 ? b : (b & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!WhiteSpace(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

int64_t PathID(const Request& req) {
  std::string_view s = req.PathParam("id");
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (p != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

void RespondErr(const Request& req, Response& res, const std::exception& err) {
  const database::PgError* pg = database::AsPgError(err);
  if (pg && pg->Constraint() == kShiftOpenConstraint) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        kShiftClosed);
    return;
  }
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  if (errors::Is(err, ErrForbidden) || errors::Is(err, ErrNoStoreScope)) {
    httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, "Forbidden");
    return;
  }
  for (const errors::Kind* kind : kBusinessRules) {
    if (errors::Is(err, *kind)) {
      httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                          err.what());
      return;
    }
  }
  httpresponse::UnmappedError(res, req.request_id, req.Log(), err);
}

void RespondServiceErr(const Request& req, Response& res, const std::exception& err) {
  if (errors::Is(err, ErrInvalidDate) || errors::Is(err, ErrNotFound)) {
    RespondErr(req, res, err);
    return;
  }
  httpresponse::Internal(res, req.request_id, req.Log(), err);
}

void MapFinanceError(const std::exception& err) {
  if (const database::PgError* pg = database::AsPgError(err)) {
    if (pg->PgMessage() == "accounting_period_locked") {
      throw errors::New(ErrAccountingPeriodLocked);
    }
    if (pg->PgMessage() == "generated_cashflow_immutable") {
      throw errors::New(ErrGeneratedCashflowImmutable);
    }
  }
  throw;
}

void ValidateOptionalDate(std::string_view field, std::string_view text) {
  if (text.empty() || timeutil::BusinessClock::ParseDate(text)) return;
  throw errors::Wrap(field, errors::New(ErrInvalidDate));
}

void ValidateDateRange(std::string_view from, std::string_view to) {
  ValidateOptionalDate("date_from", from);
  ValidateOptionalDate("date_to", to);
  if (from.empty() || to.empty()) return;
  // Both are valid YYYY-MM-DD texts here, which order as their dates do.
  if (from > to) {
    throw errors::Wrap("date_from must not be after date_to", errors::New(ErrInvalidDate));
  }
}

timeutil::TimePoint ParseDate(std::string_view text) {
  if (auto day = timeutil::BusinessClock::ParseDate(text)) return date::sys_days(*day);
  return std::chrono::system_clock::now();
}

Handler::Handler(std::shared_ptr<const Service> service) : svc_(std::move(service)) {}

Handler& Handler::WithCustomerResolver(CustomerResolver resolve) {
  resolve_customer_ = std::move(resolve);
  return *this;
}

int64_t Handler::MyCustomerID(const Request& req) const {
  const auth::User* user = auth::UserFrom(req);
  if (!resolve_customer_ || !user) throw errors::New(ErrNotFound);
  const CustomerMatch match = resolve_customer_(user->id);
  return match.found ? match.id : 0;
}

void Handler::CreateInvoice(Request& req, Response& res) const {
  CreateInvoiceInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateInvoice(in.sales_order_id));
  });
}

void Handler::PayInvoice(Request& req, Response& res) const {
  PaymentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  // The route's own rule; the collection sheets always pass a reference.
  if (!in.reference_number || Blank(*in.reference_number)) {
    httpresponse::Error(res, 422, req.request_id, httpresponse::kValidationError,
                        "reference_number is required");
    return;
  }
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->PayInvoice(PathID(req), in));
  });
}

void Handler::RecordPartialPayment(Request& req, Response& res) const {
  PartialPaymentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  const auth::User* user = auth::UserFrom(req);
  if (!user) {
    auth::WriteUnauthenticated(req, res);
    return;
  }
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->RecordPartialPayment(PathID(req), user->id, in));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> group{d.auth};
  if (d.activity_log) group.push_back(d.activity_log);
  auto h = d.handler;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  auto sales_access = [&d](std::string code) {
    return d.sales_access ? d.sales_access(std::move(code))
                          : auth::RequirePermission(std::move(code));
  };
  // The guard claims the key before the check, so a refusal replays too.
  auto guarded = [&d](httpserver::Middleware check) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(std::move(check));
    return chain;
  };
  const std::vector<httpserver::Middleware> buyer{auth::RequireApp("ecommerce")};

  auto& invoices = api.Sub("/invoices", group);
  invoices.Get("/", [h](Request& q, Response& r) { h->ListInvoices(q, r); },
               perm("fakturisasi.invoices.view"));
  invoices.Post("/", [h](Request& q, Response& r) { h->CreateInvoice(q, r); },
                perm("fakturisasi.invoices.create"));
  invoices.Get(
      "/receivables", [h](Request& q, Response& r) { h->ListReceivables(q, r); },
      perm("fakturisasi.invoices.view"));
  invoices.Get("/me", [h](Request& q, Response& r) { h->MyInvoices(q, r); }, buyer);
  invoices.Get(
      "/me/{id}/print", [h](Request& q, Response& r) { h->MyPrintInvoice(q, r); }, buyer);
  invoices.Get(
      "/receivables/me", [h](Request& q, Response& r) { h->MyReceivables(q, r); }, buyer);
  invoices.Get("/{id}", [h](Request& q, Response& r) { h->GetInvoice(q, r); },
               perm("fakturisasi.invoices.view"));
  invoices.Get("/{id}/print", [h](Request& q, Response& r) { h->GetInvoice(q, r); },
               perm("fakturisasi.invoices.view"));
  invoices.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteInvoice(q, r); },
                  perm("fakturisasi.invoices.delete"));
  invoices.Post(
      "/{id}/pay", [h](Request& q, Response& r) { h->PayInvoice(q, r); },
      guarded(auth::RequirePermission("fakturisasi.invoices.pay")));

  auto& payments = api.Sub("/payments", group);
  payments.Get("/", [h](Request& q, Response& r) { h->ListPayments(q, r); },
               {sales_access("fakturisasi.payments.view")});
  payments.Post(
      "/{id}/verify", [h](Request& q, Response& r) { h->VerifyPayment(q, r); },
      guarded(sales_access("fakturisasi.payments.verify")));
  payments.Get("/me", [h](Request& q, Response& r) { h->MyPayments(q, r); }, buyer);
  payments.Post(
      "/{id}/proof", [h](Request& q, Response& r) { h->UploadPaymentProof(q, r); },
      {auth::RequireAnyApp({"ecommerce", "erp"})});
  payments.Post(
      "/{id}/partial", [h](Request& q, Response& r) { h->RecordPartialPayment(q, r); },
      guarded(auth::RequirePermission("fakturisasi.invoices.pay")));
}

}  // namespace finance

// HTTP side of the accounting periods.
#include "internal/finance/periods/handler.hpp"

#include <boost/json/parse.hpp>
#include <charconv>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// Reads the whole text as a signed 16-bit decimal. from_chars takes no plus sign, so one is
// dropped first; "003" gives 3, while "40000" is out of range and throws. Whether the number is a
// real month is left to the service: 13 passes here and is refused there.
int16_t PeriodValue(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int16_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end-pointer check refuses trailing text: "3.0" parses as 3 but stops at the dot.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
    throw errors::New(ErrInvalidAccountingPeriod);
  }
  return v;
}

// Supplies the user id that close and reopen hand to the service; a request without a user throws
// before the service is called.
int64_t ActingUser(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) throw errors::New(ErrForbidden);
  return u->id;
}

// The code points with Unicode's White_Space property. Zero-width space (U+200B) is not among
// them, so a reason made only of those counts as text.
bool WhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the UTF-8 character at s[i] when it is white space, else 0.
size_t SpaceAt(std::string_view s, size_t i) {
  // Plain char may be signed; without the cast a byte from 0x80 up could turn negative and pass
  // the one-byte test.
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. Four-byte characters and stray continuation bytes get 0, which
  // is enough because the highest white space, U+3000, takes three bytes.
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The mask keeps the lead byte's payload, 0x1F for two bytes and 0x0F for three. C2 A0 starts as
  // 0x02, and the loop makes it (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t c = len == 1 ? b : (b & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  return WhiteSpace(c) ? len : 0;
}

// Without Unicode white space at either end.
std::string Trimmed(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const size_t n = SpaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  // Stops at b, so text that is all white space ends with e == b and comes back empty.
  while (e > b) {
    // Step back to the start of the last character.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The space must fill all the bytes stepped over: a blank followed by a stray continuation
    // byte has length 1 against 2, so both are kept.
    if (SpaceAt(s, start) != e - start) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// The body's "reason"; anything unreadable leaves it empty.
std::string ReasonOf(const Request& req) {
  boost::json::value v;
  // Just the decode failure becomes an empty reason; other exceptions go on to the caller.
  try {
    v = httpresponse::ParseBody(req);  // the shared reader refuses NUL in text
  } catch (const httpresponse::DecodeError&) {
    return "";
  }
  if (!v.is_object()) return "";
  const boost::json::value* r = v.as_object().if_contains("reason");
  if (!r || !r->is_string()) return "";
  return Trimmed(std::string_view(r->as_string()));
}

}  // namespace

PeriodHandler::PeriodHandler(std::shared_ptr<const PeriodService> service)
    : svc_(std::move(service)) {}

std::pair<int16_t, int16_t> PeriodParams(const Request& req) {
  return {PeriodValue(req.PathParam("year")), PeriodValue(req.PathParam("month"))};
}

void PeriodHandler::ListAccountingPeriods(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ListAccountingPeriods());
  });
}

void PeriodHandler::GetAccountingPeriod(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auto [year, month] = PeriodParams(req);
    httpresponse::OK(res, 200, req.request_id, svc_->GetAccountingPeriod(year, month));
  });
}

void PeriodHandler::PreviewAccountingPeriod(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auto [year, month] = PeriodParams(req);
    httpresponse::OK(res, 200, req.request_id, svc_->PreviewAccountingPeriod(year, month));
  });
}

void PeriodHandler::ValidateAccountingPeriod(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auto [year, month] = PeriodParams(req);
    httpresponse::OK(res, 200, req.request_id, svc_->ValidateAccountingPeriod(year, month));
  });
}

void PeriodHandler::CloseAccountingPeriod(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // The path is parsed before the user is looked up, so a malformed month is reported ahead of a
    // missing user.
    auto [year, month] = PeriodParams(req);
    const int64_t user = ActingUser(req);
    httpresponse::OK(res, 200, req.request_id, svc_->CloseAccountingPeriod(year, month, user));
  });
}

void PeriodHandler::ReopenAccountingPeriod(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auto [year, month] = PeriodParams(req);
    const int64_t user = ActingUser(req);
    const std::string reason = ReasonOf(req);
    // Missing, non-string and blank reasons all arrive here as empty and are answered without
    // calling the service, which has its own check for direct callers.
    if (reason.empty()) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                          "Alasan pembukaan kembali periode wajib diisi");
      return;
    }
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ReopenAccountingPeriod(year, month, user, reason));
  });
}

void PeriodHandler::AccountingPeriodHistory(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auto [year, month] = PeriodParams(req);
    std::vector<AccountingPeriodLog> logs = svc_->AccountingPeriodHistory(year, month);
    // A month without logs answers null, not an empty list.
    std::optional<std::vector<AccountingPeriodLog>> data;
    if (!logs.empty()) data = std::move(logs);
    jsonx::WriteValue(data, httpresponse::BeginData(res));
    httpresponse::EndData(res, 200, req.request_id);
  });
}

void PeriodRoutes(httpserver::Group& accounting, std::shared_ptr<const PeriodHandler> h,
                  httpserver::Middleware idempotency) {
  using auth::RequirePermission;
  // Builds the chain for the two writes that change a period. The idempotency step goes in first
  // and is left out when none is configured. The capture by reference is enough because the lambda
  // runs only while the routes are being registered.
  auto guarded = [&idempotency](std::string permission) {
    std::vector<httpserver::Middleware> chain;
    if (idempotency) chain.push_back(idempotency);
    chain.push_back(RequirePermission(std::move(permission)));
    return chain;
  };
  auto& p = accounting.Sub("/periods");
  // Each route holds its own copy of the shared pointer, so the handler lives as long as the
  // routes do.
  p.Get("/", [h](Request& q, Response& r) { h->ListAccountingPeriods(q, r); },
        {RequirePermission("accounting.periods.view")});
  p.Get("/{year}/{month}", [h](Request& q, Response& r) { h->GetAccountingPeriod(q, r); },
        {RequirePermission("accounting.periods.view")});
  p.Get("/{year}/{month}/preview",
        [h](Request& q, Response& r) { h->PreviewAccountingPeriod(q, r); },
        {RequirePermission("accounting.periods.preview")});
  // Validation is a POST but takes the plain permission chain, so it claims no idempotency key.
  p.Post("/{year}/{month}/validate",
         [h](Request& q, Response& r) { h->ValidateAccountingPeriod(q, r); },
         {RequirePermission("accounting.periods.validate")});
  p.Post("/{year}/{month}/close", [h](Request& q, Response& r) { h->CloseAccountingPeriod(q, r); },
         guarded("accounting.periods.close"));
  p.Post("/{year}/{month}/reopen",
         [h](Request& q, Response& r) { h->ReopenAccountingPeriod(q, r); },
         guarded("accounting.periods.reopen"));
  p.Get("/{year}/{month}/history",
        [h](Request& q, Response& r) { h->AccountingPeriodHistory(q, r); },
        {RequirePermission("accounting.periods.view")});
}

}  // namespace finance

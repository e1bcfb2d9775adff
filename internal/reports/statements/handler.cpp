// GET /profit-loss, /balance-sheet and /cashflow-statement of the report
// group, each behind finance.reports.view.
#include <charconv>
#include <limits>

#include "internal/auth/middleware.hpp"
#include "internal/reports/http.hpp"
#include "internal/reports/statements/handler.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr auto kRespond = httpresponse::RespondInternal;

// A year beyond four digits has no YYYY-MM-DD date to read by.
constexpr int64_t kLastYear = 9999;

}  // namespace

StatementHandler::StatementHandler(std::shared_ptr<const StatementService> svc)
    : svc_(std::move(svc)) {}

std::optional<int64_t> ParseYearText(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

void StatementHandler::ProfitLoss(Request& req, Response& res) const {
  // Anything but a usable year is the current one; no range is asked for, but
  // a year without a date of its own would only fail the reads.
  std::optional<int64_t> year = ParseYearText(req.Query("year"));
  if (!year || *year <= 0 || *year > kLastYear) year = svc_->CurrentYear();
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ProfitLoss(*year));
  });
}

void StatementHandler::BalanceSheet(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->BalanceSheet(StoreIDsFromContext(req), req.Log()));
  });
}

void StatementHandler::CashflowStatement(Request& req, Response& res) const {
  // Kept for the view below: the query's value is a fresh string.
  const std::string year_text = req.Query("year");
  std::string_view text = year_text;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t b = text.find_first_not_of(kSpace);
  text = b == std::string_view::npos ? std::string_view()
                                     : text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  int64_t year = 0;
  if (text.empty()) {
    year = svc_->CurrentYear();
  } else {
    const std::optional<int64_t> y = ParseYearText(text);
    if (!y || *y < 2000 || *y > 2100) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, "Validation");
      return;
    }
    year = *y;
  }
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->CashflowStatement(year));
  });
}

void StatementRoutes(httpserver::Group& g, const std::shared_ptr<const StatementHandler>& h) {
  const auto check = [] { return auth::RequirePermission("finance.reports.view"); };
  g.Get("/profit-loss", [h](Request& q, Response& r) { h->ProfitLoss(q, r); }, {check()});
  g.Get("/balance-sheet", [h](Request& q, Response& r) { h->BalanceSheet(q, r); }, {check()});
  g.Get("/cashflow-statement", [h](Request& q, Response& r) { h->CashflowStatement(q, r); },
        {check()});
}

}  // namespace reports

// GET /profit-loss, /balance-sheet and /cashflow-statement of the report
// group, each behind finance.reports.view.
#include <array>
#include <vector>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "internal/auth/middleware.hpp"
#include "internal/reports/http.hpp"
#include "internal/reports/statements/handler.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/jsonx/describe.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr auto kRespond = httpresponse::RespondInternal;

// A year beyond four digits has no YYYY-MM-DD date to read by.
constexpr int64_t kLastYear = 9999;

// What a stream gathers before handing it to the connection.
constexpr size_t kStreamPiece = 32 << 10;

// The statement's JSON cut around its three item lists: the text before the
// first list's items, between the lists, and after the last. Every piece
// comes from the writer of the whole statement, so the bytes are the same;
// a piece depends only on the figures before it.
std::array<std::string, 4> Pieces(const reports::CashflowStatement& outline) {
  const std::string text = jsonx::ToJSON(outline);
  constexpr std::string_view kItems = "\"items\":[]";
  std::array<std::string, 4> out;
  size_t from = 0;
  for (size_t i = 0; i < 3; ++i) {
    // The texts before a list are the statement's own figures and codes, so
    // the first such member is the list's.
    const size_t at = text.find(kItems, from);
    if (at == std::string::npos) throw std::logic_error("cash-flow statement: no item list");
    out[i] = text.substr(from, at + kItems.size() - 1 - from);
    from = at + kItems.size() - 1;
  }
  out[3] = text.substr(from);
  return out;
}

// The statement's answer as it is read: the envelope around the statement,
// each section's items as they come, its totals once the next section starts.
void StreamCashflowStatement(Request& req, Response& res,
                             std::shared_ptr<CashflowStatementStream> stream) {
  Response envelope;
  httpresponse::EndData(envelope, 200, req.request_id);
  res.headers.Set("Content-Type", envelope.headers.Get("Content-Type"));
  res.WriteHeader(200);
  httpserver::StreamBody(req, [stream = std::move(stream), tail = std::move(envelope.body)](
                                  const httpserver::BodyWriter& write) {
    std::string out = "{\"data\":" + Pieces(stream->Outline())[0];
    size_t open = 0;  // the section whose items are being written
    bool first = true;
    // Closes the open section: its totals, then the next one's head.
    auto close = [&] {
      out += Pieces(stream->Outline())[open + 1];
      ++open;
      first = true;
    };
    size_t section = 0;
    CashflowStatementItem item;
    while (stream->Next(section, item)) {
      while (open < section) close();
      if (!first) out.push_back(',');
      first = false;
      jsonx::WriteValue(item, out);
      if (out.size() >= kStreamPiece) {
        if (!write(out)) return;
        out.clear();
      }
    }
    while (open < 3) close();
    out += tail;
    write(out);
  });
}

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
  // Streamed: a year of flows is never held, neither its rows nor its answer.
  httpresponse::Guarded(req, res, kRespond, [&] {
    StreamCashflowStatement(req, res, svc_->OpenCashflowStatement(year));
  });
}

void StatementRoutes(httpserver::Group& g, const std::shared_ptr<const StatementHandler>& h,
                     httpserver::Middleware lane) {
  const auto check = [&lane] {
    std::vector<httpserver::Middleware> mws{auth::RequirePermission("finance.reports.view")};
    if (lane) mws.push_back(lane);
    return mws;
  };
  g.Get("/profit-loss", [h](Request& q, Response& r) { h->ProfitLoss(q, r); }, check());
  g.Get("/balance-sheet", [h](Request& q, Response& r) { h->BalanceSheet(q, r); }, check());
  g.Get("/cashflow-statement", [h](Request& q, Response& r) { h->CashflowStatement(q, r); },
        check());
}

}  // namespace reports

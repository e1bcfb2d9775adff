// HTTP side of the general ledger (JSON and CSV) and the trial balance.
#include <charconv>

#include "internal/accounting/handler.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

// A whole number, else 0.
int64_t WholeNumberOrZero(std::string_view s) {
  // std::from_chars takes a minus sign but no plus, so one plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole text: "12a", "1.5", " 7" and values beyond 64 bits all give 0,
  // which as a store id means no filter.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Whether the text begins with a Unicode white-space character.
bool BeginsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Decodes the two- and three-byte forms of UTF-8, enough for every character tested below. The
  // bytes E3 80 80 give 0x3000, and C2 A0 give 0xA0.
  uint32_t cp = b(0);
  if (cp >= 0xC0 && cp < 0xE0 && s.size() >= 2) {
    cp = ((cp & 0x1F) << 6) | (b(1) & 0x3F);
  } else if (cp >= 0xE0 && cp < 0xF0 && s.size() >= 3) {
    cp = ((cp & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// One field: quoted only when it holds a separator, a quote or a line break,
// or begins with white space; quotes inside are doubled.
void Field(std::string& out, std::string_view v) {
  const bool quote =
      v.find_first_of(",\"\r\n") != std::string_view::npos || BeginsWithSpace(v);
  if (!quote) {
    out.append(v);
    return;
  }
  // The text say "hi" is written as "say ""hi""".
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Copies the fields into out before it returns, so callers may pass views of temporary strings, as
// WriteLedgerCSV does with dates and amounts.
void Record(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out.push_back(',');
    first = false;
    Field(out, f);
  }
  out.push_back('\n');
}

std::string FileName(const LedgerReport& r) {
  if (r.date_from.empty() && r.date_to.empty()) return "ledger.csv";
  // With a single bound the other's place stays blank, so a start date alone leaves a hyphen just
  // before the extension.
  return "ledger-" + r.date_from + "-" + r.date_to + ".csv";
}

}  // namespace

// Nothing is refused here: the dates are checked by the service, and AllowedStoreIDs is not read
// from the query, since the service sets it from the caller's scope.
LedgerFilter LedgerFilterFromQuery(const Request& req) {
  LedgerFilter f;
  f.DateFrom = req.Query("date_from");
  f.DateTo = req.Query("date_to");
  f.JournalType = req.Query("journal_type");
  f.Status = req.Query("status");
  f.AccountCode = req.Query("account_code");
  f.AccountType = req.Query("account_type");
  f.Search = req.Query("search");
  f.StoreID = WholeNumberOrZero(req.Query("store_id"));
  return f;
}

void WriteLedgerCSV(Response& res, const LedgerReport& report) {
  std::string out;
  Record(out, {"account_code", "account_name", "account_type", "date", "journal_number",
               "journal_type", "status", "reference", "description", "debit", "credit",
               "balance"});
  // Only entries give records, so an account with an opening balance and nothing in the period has
  // no row of its own in the CSV.
  for (const LedgerAccount& a : report.accounts) {
    for (const LedgerEntry& e : a.entries) {
      Record(out, {a.account_code, a.account_name, a.account_type,
                   timeutil::BusinessClock::FormatDate(e.date), e.journal_number, e.journal_type,
                   e.status, e.reference, e.description, e.debit.StringFixed(2),
                   e.credit.StringFixed(2), e.balance.StringFixed(2)});
    }
  }
  // Eight empty fields put the word under description and the sums under debit and credit; the
  // balance column stays empty. Columns added to the header must be added here and in the entries
  // too.
  Record(out, {"", "", "", "", "", "", "", "", "TOTAL", report.total_debit.StringFixed(2),
               report.total_credit.StringFixed(2), ""});
  res.headers.Set("Content-Type", "text/csv; charset=utf-8");
  // The dates in the name were checked as YYYY-MM-DD before the report was built.
  res.headers.Set("Content-Disposition", "attachment; filename=\"" + FileName(report) + "\"");
  res.WriteHeader(200);
  res.body = std::move(out);
}

void Handler::Ledger(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    // The report is complete before either branch touches the response, so a failure while
    // building it leaves no half-written CSV.
    LedgerReport report = svc_->Ledger(ContextFrom(req), LedgerFilterFromQuery(req));
    // Only the exact text "csv" selects the file; any other value, or none, gives JSON.
    if (req.Query("format") == "csv") {
      WriteLedgerCSV(res, report);
      return;
    }
    httpresponse::OK(res, 200, req.request_id, report);
  });
}

void Handler::TrialBalance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(
        res, 200, req.request_id,
        svc_->TrialBalance(ContextFrom(req), req.Query("date_from"), req.Query("date_to")));
  });
}

void ReportRoutes(httpserver::Group& reports, std::shared_ptr<const Handler> handler) {
  // The lambda keeps its own copy of the shared pointer, so the handler lives as long as the route
  // does.
  auto h = std::move(handler);
  reports.Get("/trial-balance", [h](Request& q, Response& r) { h->TrialBalance(q, r); },
              {auth::RequirePermission("finance.reports.view")});
}

}  // namespace accounting

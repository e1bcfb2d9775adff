// HTTP side of the general ledger (JSON and CSV) and the trial balance.
#include "internal/accounting/ledger/handler.hpp"

#include <stdexcept>
#include <vector>

#include "internal/auth/middleware.hpp"
#include "pkg/csv/csv.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

using csv::Record;

std::string FileName(const LedgerReport& r) {
  if (r.date_from.empty() && r.date_to.empty()) return "ledger.csv";
  return "ledger-" + r.date_from + "-" + r.date_to + ".csv";
}

// The CSV's records and headers, shared by the whole report and the stream:
// after the byte-order mark, as the other spreadsheet downloads, with the
// cells a person typed defused where a spreadsheet would run them.
void HeaderRecord(std::string& out) {
  out.append(csv::kByteOrderMark);
  Record(out,
         {"account_code", "account_name", "account_type", "date", "journal_number",
          "journal_type", "status", "reference", "description", "debit", "credit", "balance"},
         csv::kSpreadsheet);
}

void EntryRecord(std::string& out, const LedgerAccount& a, const LedgerEntry& e) {
  csv::RecordWriter w(out, csv::kSpreadsheet);
  w.Text(a.account_code).Text(a.account_name).Text(a.account_type);
  w.Number(timeutil::BusinessClock::FormatDate(e.date));
  w.Text(e.journal_number).Text(e.journal_type).Text(e.status).Text(e.reference).Text(e.description);
  w.Number(e.debit.StringFixed(2)).Number(e.credit.StringFixed(2)).Number(e.balance.StringFixed(2));
  w.End();
}

void TotalRecord(std::string& out, const LedgerReport& report) {
  Record(out, {"", "", "", "", "", "", "", "", "TOTAL", report.total_debit.StringFixed(2),
               report.total_credit.StringFixed(2), ""},
         csv::kSpreadsheet);
}

void CSVHeaders(Response& res, const LedgerReport& report) {
  res.headers.Set("Content-Type", "text/csv; charset=utf-8");
  // The dates in the name were checked as YYYY-MM-DD before the report was built.
  res.headers.Set("Content-Disposition", "attachment; filename=\"" + FileName(report) + "\"");
  res.WriteHeader(200);
}

// What a stream gathers before handing it to the connection.
constexpr size_t kStreamPiece = 32 << 10;

// The ledger's CSV as it is read.
void StreamLedgerCSV(Request& req, Response& res, std::shared_ptr<LedgerStream> stream) {
  CSVHeaders(res, stream->Outline());
  httpserver::StreamBody(req, [stream = std::move(stream)](const httpserver::BodyWriter& write) {
    const LedgerReport& outline = stream->Outline();
    std::string out;
    HeaderRecord(out);
    size_t account = 0;
    LedgerEntry e;
    while (stream->Next(account, e)) {
      EntryRecord(out, outline.accounts[account], e);
      if (out.size() >= kStreamPiece) {
        if (!write(out)) return;
        out.clear();
      }
    }
    TotalRecord(out, outline);
    write(out);
  });
}

// The ledger's JSON answer as it is read. Every piece comes from the writer
// of the whole answer, so the bytes are the same: the envelope and the report
// around the account list, each account around its entries, each entry.
void StreamLedgerJSON(Request& req, Response& res, std::shared_ptr<LedgerStream> stream) {
  const LedgerReport& outline = stream->Outline();
  LedgerReport shell;
  shell.date_from = outline.date_from;
  shell.date_to = outline.date_to;
  shell.total_debit = outline.total_debit;
  shell.total_credit = outline.total_credit;
  const std::string report = jsonx::ToJSON(shell);
  constexpr std::string_view kList = "\"accounts\":[]";
  const size_t at = report.find(kList);  // the dates before it are YYYY-MM-DD
  if (at == std::string::npos) throw std::logic_error("ledger: no account list in the report");
  std::string head = "{\"data\":" + report.substr(0, at + kList.size() - 1);
  std::string tail = report.substr(at + kList.size() - 1);
  Response envelope;
  httpresponse::EndData(envelope, 200, req.request_id);
  tail += envelope.body;
  res.headers.Set("Content-Type", envelope.headers.Get("Content-Type"));
  res.WriteHeader(200);
  httpserver::StreamBody(req, [stream = std::move(stream), head = std::move(head),
                               tail = std::move(tail)](const httpserver::BodyWriter& write) {
    const std::vector<LedgerAccount>& accounts = stream->Outline().accounts;
    std::string out = head;
    size_t opened = 0;  // accounts opened so far; the last one is open
    bool first_entry = true;
    // Opens account i (closing the one before), its entries still to come.
    auto open = [&](size_t i) {
      if (i > 0) out += "]},";
      std::string a = jsonx::ToJSON(accounts[i]);
      if (!a.ends_with("[]}")) throw std::logic_error("ledger: entries are not the last member");
      a.resize(a.size() - 2);
      out += a;
      opened = i + 1;
      first_entry = true;
    };
    size_t account = 0;
    LedgerEntry e;
    while (stream->Next(account, e)) {
      while (opened <= account) open(opened);
      if (!first_entry) out.push_back(',');
      first_entry = false;
      jsonx::WriteValue(e, out);
      if (out.size() >= kStreamPiece) {
        if (!write(out)) return;
        out.clear();
      }
    }
    while (opened < accounts.size()) open(opened);
    if (opened > 0) out += "]}";
    out += tail;
    write(out);
  });
}

}  // namespace

LedgerFilter LedgerFilterFromQuery(const Request& req) {
  LedgerFilter f;
  f.DateFrom = req.Query("date_from");
  f.DateTo = req.Query("date_to");
  f.JournalType = req.Query("journal_type");
  f.Status = req.Query("status");
  f.AccountCode = req.Query("account_code");
  f.AccountType = req.Query("account_type");
  f.Search = req.Query("search");
  f.StoreID = WholeNumber(req.Query("store_id"));
  return f;
}

void WriteLedgerCSV(Response& res, const LedgerReport& report) {
  std::string out;
  HeaderRecord(out);
  for (const LedgerAccount& a : report.accounts) {
    for (const LedgerEntry& e : a.entries) EntryRecord(out, a, e);
  }
  TotalRecord(out, report);
  CSVHeaders(res, report);
  res.body = std::move(out);
}

LedgerHandler::LedgerHandler(std::shared_ptr<const LedgerService> svc) : svc_(std::move(svc)) {}

// Streamed: the whole book is never held, neither its rows nor its answer.
void LedgerHandler::Ledger(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    std::shared_ptr<LedgerStream> stream =
        svc_->OpenLedger(ContextFrom(req), LedgerFilterFromQuery(req));
    if (req.Query("format") == "csv" || csv::WantsCSV(req.headers.Get("Accept"))) {
      StreamLedgerCSV(req, res, std::move(stream));
      return;
    }
    StreamLedgerJSON(req, res, std::move(stream));
  });
}

void LedgerHandler::TrialBalance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(
        res, 200, req.request_id,
        svc_->TrialBalance(ContextFrom(req), req.Query("date_from"), req.Query("date_to")));
  });
}

namespace {

std::vector<httpserver::Middleware> Checked(const char* permission, httpserver::Middleware lane) {
  std::vector<httpserver::Middleware> mws{auth::RequirePermission(permission)};
  if (lane) mws.push_back(std::move(lane));
  return mws;
}

}  // namespace

void LedgerRoutes(httpserver::Group& g, const std::shared_ptr<const LedgerHandler>& h,
                  httpserver::Middleware lane) {
  g.Get("/ledger", [h](Request& q, Response& r) { h->Ledger(q, r); },
        Checked("accounting.ledger.view", std::move(lane)));
}

void ReportRoutes(httpserver::Group& reports, std::shared_ptr<const LedgerHandler> handler,
                  httpserver::Middleware lane) {
  auto h = std::move(handler);
  reports.Get("/trial-balance", [h](Request& q, Response& r) { h->TrialBalance(q, r); },
              Checked("finance.reports.view", std::move(lane)));
}

}  // namespace accounting

/*
 * Answers the export requests as CSV or JSON, chosen by the Accept header. The route methods
 * settle the kind, dates and store list and pass them to one shared Export, which asks the service
 * for a streaming store. With one, it reads the first batch, sends the headers and leaves the rest
 * to a body callback that pulls further batches; without one, it loads the whole list and answers
 * at once. Both CSV paths use the same header and record writers, so their bytes agree.
 */
#include "internal/reports/exports/handler.hpp"

#include <vector>

#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "internal/reports/http.hpp"
#include "pkg/csv/csv.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/stream.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

// A reference, not a copy, so the exports follow the shared spreadsheet settings whenever those
// change.
constexpr const csv::Options& kCSVOptions = csv::kSpreadsheet;

// Written as a number rather than as text so that the formula guard leaves a minus sign alone:
// -1500 becomes -1500.00, with no apostrophe. Two decimals are fixed, so 1234.5 becomes 1234.50.
void Money(csv::RecordWriter& w, const Decimal& d) { w.Number(d.StringFixed(2)); }
void Int(csv::RecordWriter& w, int64_t v) { w.Number(std::to_string(v)); }

}  // namespace

bool WantsCSV(std::string_view accept) { return csv::WantsCSV(accept); }

namespace {

void CSVHeader(RowType kind, std::string& out) {
  if (kind == kCashflow) {
    csv::Record(out, {"id", "transaction_number", "type", "category", "transaction_date", "amount"},
                kCSVOptions);
    return;
  }
  // Receivables and debts share one layout of nine columns, and only three names differ. A kind
  // that is neither cash flow nor debts gets the receivables' names.
  const bool debts = kind == kDebts;
  csv::Record(out,
              {"id", debts ? "po_number" : "invoice_number", debts ? "supplier" : "customer",
               debts ? "order_date" : "invoice_date", "due_date", "status", "total_amount",
               "paid_amount", "remaining_amount"},
              kCSVOptions);
}

void CSVRecord(RowType kind, const CSVRow& r, std::string& out) {
  csv::RecordWriter w(out, kCSVOptions);
  Int(w, r.id);
  // The cells must follow the column order of CSVHeader for the same kind; nothing checks this, so
  // a column is added or moved in both places together.
  if (kind == kCashflow) {
    w.Text(r.number).Text(r.kind).Text(r.category).Text(r.date);
    Money(w, r.amount);
  } else {
    w.Text(r.number).Text(r.partner).Text(r.date).Text(r.due_date).Text(r.status);
    Money(w, r.amount);
    Money(w, r.paid_amount);
    Money(w, r.remaining);
  }
  w.End();
}

}  // namespace

// Builds the file whole in memory, for stores that cannot stream. The streaming branch of Export
// repeats the same sequence of mark, header and records, so a change here belongs there too.
std::string WriteCSV(RowType kind, const std::vector<CSVRow>& rows) {
  std::string out(csv::kByteOrderMark);
  CSVHeader(kind, out);
  for (const CSVRow& r : rows) CSVRecord(kind, r, out);
  return out;
}

ExportHandler::ExportHandler(std::shared_ptr<const ExportService> svc) : svc_(std::move(svc)) {}

namespace {

// What a stream gathers before handing it to the connection.
constexpr size_t kStreamPiece = 32 << 10;

// Call this only once the first rows are in hand: it fixes the status at 200, and a later failure
// can no longer become an error answer. The file name is the kind's own text plus .csv.
void CSVAnswerHeaders(Response& res, RowType kind) {
  res.headers.Set("Content-Type", "text/csv; charset=utf-8");
  res.headers.Set("Content-Disposition", "attachment; filename=" + std::string(kind) + ".csv");
  res.WriteHeader(200);
}

}  // namespace

void ExportHandler::Export(Request& req, Response& res, RowType kind,
                           const std::string& date_from, const std::string& date_to,
                           const std::optional<std::vector<int64_t>>& store_ids) const {
  // Decided once, before any read, so both the streaming and the whole-list branch follow the same
  // choice.
  const bool as_csv = WantsCSV(req.headers.Get("Accept"));
  // Every failure of an export read is the server's own: 500, logged.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    ExportStreamStore* streams = svc_->Streams();
    if (streams) {
      // The first batch is read before the answer starts, so a failed query
      // is still a 500; after that the answer is sent as it is read.
      std::shared_ptr<ExportCursor> cursor = streams->OpenExport(kind, date_from, date_to, store_ids);
      // Shared pointers let the body callback keep the cursor and this batch after Export has
      // returned.
      auto first = std::make_shared<std::vector<CSVRow>>(cursor->Next());
      if (as_csv) {
        CSVAnswerHeaders(res, kind);
        httpserver::StreamBody(req, [kind, cursor, first](const httpserver::BodyWriter& write) {
          std::string out(csv::kByteOrderMark);
          CSVHeader(kind, out);
          // Moves the first batch out of the shared holder, so the callback can deliver the rows
          // only once. Later batches replace it, and an empty one ends the loop.
          std::vector<CSVRow> batch = std::move(*first);
          while (!batch.empty()) {
            for (const CSVRow& r : batch) {
              CSVRecord(kind, r, out);
              // Checked after a complete record, so a piece may run past 32768 bytes by part of a
              // row but never cuts a row in two.
              if (out.size() >= kStreamPiece) {
                // A false result ends the callback at once, and no further batch is fetched.
                if (!write(out)) return;
                out.clear();
              }
            }
            batch = cursor->Next();
          }
          // Sends what is left below the piece size. For an export without rows this is the only
          // write and carries just the mark and the header.
          write(out);
        });
        return;
      }
      // The envelope around the list, each row as the whole list writes it.
      httpserver::Response envelope;
      // Rendered into a scratch response, so only its content type and its closing text are taken
      // over; the real response gets its own status below.
      httpresponse::EndData(envelope, 200, req.request_id);
      res.headers.Set("Content-Type", envelope.headers.Get("Content-Type"));
      res.WriteHeader(200);
      httpserver::StreamBody(req, [cursor, first, tail = std::move(envelope.body)](
                                      const httpserver::BodyWriter& write) {
        // The body is put together from this opening, the rows, a closing bracket and the
        // envelope's tail. Without rows the list reads [] and the tail follows directly.
        std::string out = "{\"data\":[";
        bool any = false;
        std::vector<CSVRow> batch = std::move(*first);
        while (!batch.empty()) {
          for (const CSVRow& r : batch) {
            // The comma goes before each row but the first. The flag lives outside the batch loop,
            // so the first row of a later batch or piece still gets its comma.
            if (any) out.push_back(',');
            any = true;
            jsonx::WriteValue(r, out);
            if (out.size() >= kStreamPiece) {
              if (!write(out)) return;
              out.clear();
            }
          }
          batch = cursor->Next();
        }
        out.push_back(']');
        out += tail;
        write(out);
      });
      return;
    }
    // For a store without streaming, all rows are read before any header is set, so a failed read
    // can still be answered as an error.
    const std::vector<CSVRow> rows = svc_->Export(kind, date_from, date_to, store_ids);
    if (!as_csv) {
      httpresponse::OK(res, 200, req.request_id, rows);
      return;
    }
    CSVAnswerHeaders(res, kind);
    res.body = WriteCSV(kind, rows);
  });
}

// This export has no bounds: its statement takes no parameters, so blank dates and no store list
// are passed on.
void ExportHandler::ExportReceivables(Request& req, Response& res) const {
  Export(req, res, kReceivables, "", "", std::nullopt);
}

void ExportHandler::ExportDebts(Request& req, Response& res) const {
  Export(req, res, kDebts, "", "", std::nullopt);
}

// The dates as they stand: a blank in front makes a date malformed, which
// drops that bound.
void ExportHandler::ExportCashflow(Request& req, Response& res) const {
  // Checked before the store list is read, because a missing list means every store further down,
  // and a request without a scope must not end up there.
  if (!auth::HasStoreScope(req)) {
    httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, "Forbidden");
    return;
  }
  Export(req, res, kCashflow, req.Query("date_from"), req.Query("date_to"),
         StoreIDsFromContext(req));
}

void ExportRoutes(httpserver::Group& g, const std::shared_ptr<const ExportHandler>& h,
                  httpserver::Middleware lane) {
  using Method = void (ExportHandler::*)(Request&, Response&) const;
  const auto route = [&](const char* path, const char* permission, Method m) {
    // The order in the list matters: the permission check stands first, so a refused request does
    // not reach the lane. A null lane is left out.
    std::vector<httpserver::Middleware> mws{auth::RequirePermission(permission)};
    if (lane) mws.push_back(lane);
    // Each route's closure holds its own share of the handler, which keeps it alive as long as the
    // route. The pointer is dereferenced first because shared_ptr has no operator for member
    // pointers.
    g.Get(path, [h, m](Request& q, Response& r) { ((*h).*m)(q, r); }, std::move(mws));
  };
  route("/receivables", "fakturisasi.receivables.export", &ExportHandler::ExportReceivables);
  route("/debts", "purchasing.debts.export", &ExportHandler::ExportDebts);
  route("/cashflow", "finance.cashflows.export", &ExportHandler::ExportCashflow);
}

}  // namespace reports

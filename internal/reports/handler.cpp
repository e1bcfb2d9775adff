/*
 * Serves the reports and the dashboard over HTTP. Query texts become filters, the service or its
 * store reads the rows inside a guard that turns a failure into a 500, and the answer goes out as
 * a page, a plain list or a CSV file. The paged reports share one helper that copes with a store
 * lacking them, and the exports share another that streams CSV where the store can. Store scope
 * reaches the reads as an optional list, where an absent list means no restriction. Build wires
 * the service, and the two route functions attach permissions.
 */
#include "internal/reports/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/cache/cache.hpp"
#include "pkg/csv/csv.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/paging/paging.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr paging::Rules kListRules{15, 100, paging::Oversize::kClamp};

// Strips ASCII white space from both ends. A text of nothing but blanks gives an empty string, and
// past that check the second search must succeed. For " ab " the first kept character is at 1 and
// the last at 2, so the length is 2 - 1 + 1 = 2.
std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// Every failure of a report read is the server's own: 500, logged.
constexpr auto kRespond = httpresponse::RespondInternal;

// Page and size are taken from the parsed request and the total from the store, so the answer
// shows the paging that was actually applied.
template <class Row>
void AnswerPage(Response& res, const Request& req, const ListParams& p, const PageOf<Row>& page) {
  httpresponse::OKPaginated(res, 200, req.request_id, page.rows, p.page, p.per_page, page.total);
}

// A store without the detailed reports answers an empty page.
template <class Row, class Run>
void DetailedList(const Service& svc, Request& req, Response& res, Run&& run) {
  // Parsed once and used for both the read and the answer. The callback runs before this function
  // returns, which is why callers may capture the request by reference.
  const ListParams p = ParseFilter(req);
  httpresponse::Guarded(req, res, kRespond, [&] {
    DetailedReportsStore* store = svc.Detailed();
    PageOf<Row> page;
    // The scope and warehouse lookups happen inside run, so their failures are caught by the same
    // guard as those of the report itself.
    if (store) page = run(*store, p);
    AnswerPage(res, req, p, page);
  });
}

// Filled by position, and several neighbours share a type: swapping the two dates or the two page
// numbers would still compile. The order must follow the fields of BreakdownFilter.
BreakdownFilter Breakdown(const ListParams& p, std::optional<std::vector<int64_t>> store_ids) {
  return BreakdownFilter{p.page, p.per_page, p.search, p.date_from, p.date_to,
                         std::move(store_ids)};
}

// Text cells that look like formulas are guarded, and a lone \. is quoted, a text that
// PostgreSQL's COPY can take for the end of its data.
const csv::Options kCSVOptions{.quote_backslash_dot = true, .guard_formulas = true};

// Amounts go through Number, not Text, so a leading minus is not treated as the start of a
// formula.
void Money(csv::RecordWriter& w, const Decimal& d) { w.Number(d.StringFixed(2)); }
void Int(csv::RecordWriter& w, int64_t v) { w.Number(std::to_string(v)); }

}  // namespace

// Shared by the paged reports, which differ only in the parts they use. The number options allow a
// leading plus and hold an oversized value at the limit instead of rejecting it.
ListParams ParseFilter(const Request& req) {
  const paging::Page pg = paging::Read(req.Query("page"), req.Query("per_page"), kListRules,
                                       paging::IntText{.allow_plus = true, .saturate = true});
  ListParams p;
  p.page = pg.page;
  p.per_page = pg.per_page;
  p.search = Trim(req.Query("search"));
  // Dates are trimmed here, so " 2024-01-05" still counts as a bound in a list. The cash-flow
  // export passes its dates untrimmed and drops such a bound.
  p.date_from = Trim(req.Query("date_from"));
  p.date_to = Trim(req.Query("date_to"));
  return p;
}

// Keep an absent list apart from an empty one: absent means unrestricted, while an empty list
// names no store.
std::optional<std::vector<int64_t>> StoreIDsFromContext(const Request& req) {
  return auth::StoreScopeFrom(req).StoreIDs();
}

// Walks the header piece by piece. In "application/json, text/csv" the first comma is at 16, so
// the first piece is application/json and fails; the rest, " text/csv", loses its blank and
// matches. The comparison is exact and in lower case.
bool WantsCSV(std::string_view accept) {
  while (true) {
    const size_t comma = accept.find(',');
    // Without a comma the position is npos, and substr then takes all that is left; the cut at the
    // semicolon below relies on the same rule. Parameters such as ;q=0.5 therefore play no part.
    std::string_view piece = accept.substr(0, comma);
    piece = piece.substr(0, piece.find(';'));
    const size_t b = piece.find_first_not_of(" \t");
    // A piece of nothing but blanks is skipped, so ",,;" runs through three empty pieces and ends
    // in false.
    if (b != std::string_view::npos) {
      piece = piece.substr(b, piece.find_last_not_of(" \t") - b + 1);
      if (piece == "text/csv") return true;
    }
    // Tested after the piece itself, so the last one is still compared. Otherwise the text shrinks
    // by at least the comma, and the loop must end.
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

namespace {

void CSVHeader(RowType kind, std::string& out) {
  if (kind == kCashflow) {
    csv::Record(out, {"id", "transaction_number", "type", "category", "transaction_date", "amount"},
                kCSVOptions);
    return;
  }
  // Any kind other than cash flow and debts falls through to the receivables' column names.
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
  // The order of these calls is the column order and has to stay in step with CSVHeader. Cash flow
  // has a single amount and no partner, due date or status column.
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

// The mark comes first, then the header, even when there are no rows. The streaming branch of
// Export writes the same sequence in pieces.
std::string WriteCSV(RowType kind, const std::vector<CSVRow>& rows) {
  std::string out(csv::kByteOrderMark);
  CSVHeader(kind, out);
  for (const CSVRow& r : rows) CSVRecord(kind, r, out);
  return out;
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

// Turns the caller's stores into warehouses for the stock reports. It may go to the database, so
// it is called inside the guard.
std::optional<std::vector<int64_t>> Handler::WarehouseIDsFromContext(const Request& req) const {
  const auto& stores = auth::StoreScopeFrom(req).StoreIDs();
  // No store restriction means no warehouse restriction, and the lookup is skipped. An empty store
  // list does go through the lookup and must not be folded into this case.
  if (!stores) return std::nullopt;
  return svc_->WarehousesForStores(*stores);
}

void Handler::SalesByCustomer(Request& req, Response& res) const {
  DetailedList<SalesByCustomerRow>(*svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
    return s.SalesByCustomer(Breakdown(p, StoreIDsFromContext(req)));
  });
}

void Handler::SalesByProduct(Request& req, Response& res) const {
  DetailedList<SalesByProductRow>(*svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
    return s.SalesByProduct(Breakdown(p, StoreIDsFromContext(req)));
  });
}

void Handler::PurchasesBySupplier(Request& req, Response& res) const {
  // Purchase reports get no store list, so they cover the whole company whatever the caller's
  // scope; the sales reports above do pass it.
  DetailedList<PurchasesBySupplierRow>(
      *svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
        return s.PurchasesBySupplier(Breakdown(p, std::nullopt));
      });
}

void Handler::PurchasesByProduct(Request& req, Response& res) const {
  DetailedList<PurchasesByProductRow>(
      *svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
        return s.PurchasesByProduct(Breakdown(p, std::nullopt));
      });
}

void Handler::ReceivablesAging(Request& req, Response& res) const {
  // The ageing reports take only paging and search. Dates in the query are parsed with the rest
  // but not used.
  DetailedList<AgingRow>(*svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
    return s.ReceivablesAging(AgingFilter{p.page, p.per_page, p.search});
  });
}

void Handler::PayablesAging(Request& req, Response& res) const {
  DetailedList<AgingRow>(*svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
    return s.PayablesAging(AgingFilter{p.page, p.per_page, p.search});
  });
}

// The warehouse list is read before the store is asked, so a failed lookup
// runs no report statement.
void Handler::StockValuation(Request& req, Response& res) const {
  DetailedList<StockValuationRow>(
      *svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
        return s.StockValuation(
            StockValuationFilter{p.page, p.per_page, p.search, WarehouseIDsFromContext(req)});
      });
}

void Handler::StockMovements(Request& req, Response& res) const {
  DetailedList<StockMovementRow>(
      *svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
        return s.StockMovements(StockMovementsFilter{p.page, p.per_page, p.search, p.date_from,
                                                     p.date_to, WarehouseIDsFromContext(req)});
      });
}

void Handler::StockCard(Request& req, Response& res) const {
  // Reads its own parameters because the stock card is not paged and needs a product. The
  // requested warehouse and the warehouses the caller may see are separate fields, and both go to
  // the store.
  StockCardFilter f;
  f.ProductID = paging::ParseInt(req.Query("product_id"));
  f.WarehouseID = paging::ParseInt(req.Query("warehouse_id"));
  f.DateFrom = Trim(req.Query("date_from"));
  f.DateTo = Trim(req.Query("date_to"));
  httpresponse::Guarded(req, res, kRespond, [&] {
    std::vector<StockCardRow> rows;
    DetailedReportsStore* store = svc_->Detailed();
    // Without a positive product id, or without the detailed reports, the answer is an empty list
    // with status 200, and neither the warehouse lookup nor the query runs.
    if (store && f.ProductID > 0) {
      f.WarehouseIDs = WarehouseIDsFromContext(req);
      rows = store->StockCard(f);
    }
    httpresponse::OK(res, 200, req.request_id, rows);
  });
}

namespace {

// What a stream gathers before handing it to the connection.
constexpr size_t kStreamPiece = 32 << 10;

// Sets the status last, after the headers it is sent with. From then on an error can no longer
// replace the answer, so the first rows must already have been read.
void CSVAnswerHeaders(Response& res, RowType kind) {
  res.headers.Set("Content-Type", "text/csv; charset=utf-8");
  res.headers.Set("Content-Disposition", "attachment; filename=" + std::string(kind) + ".csv");
  res.WriteHeader(200);
}

}  // namespace

// Picks one of three answers: a streamed file, a whole JSON list or a whole CSV file. JSON is
// built in memory here even when the store can stream.
void Handler::Export(Request& req, Response& res, RowType kind, const std::string& date_from,
                     const std::string& date_to,
                     const std::optional<std::vector<int64_t>>& store_ids) const {
  const bool as_csv = WantsCSV(req.headers.Get("Accept"));
  httpresponse::Guarded(req, res, kRespond, [&] {
    // Asks the concrete store for a second interface. A null result is normal and leads to the
    // whole read below.
    auto* streams = dynamic_cast<ExportStreamStore*>(&svc_->store());
    if (as_csv && streams) {
      // The first batch is read before the answer starts, so a failed query
      // is still a 500; after that the file is sent as it is read.
      std::shared_ptr<ExportCursor> cursor = streams->OpenExport(kind, date_from, date_to, store_ids);
      // The holder is shared with the body callback, which has to own the batch and the cursor
      // beyond the end of this method.
      auto first = std::make_shared<std::vector<CSVRow>>(cursor->Next());
      CSVAnswerHeaders(res, kind);
      httpserver::StreamBody(req, [kind, cursor, first](const httpserver::BodyWriter& write) {
        std::string out(csv::kByteOrderMark);
        CSVHeader(kind, out);
        // Empties the shared holder, so the callback is good for one run only.
        std::vector<CSVRow> batch = std::move(*first);
        while (!batch.empty()) {
          for (const CSVRow& r : batch) {
            CSVRecord(kind, r, out);
            // Compared after each complete record: a piece is at least 32768 bytes and always ends
            // at a row's end. If the writer reports false, the callback returns and reads no more
            // batches.
            if (out.size() >= kStreamPiece) {
              if (!write(out)) return;
              out.clear();
            }
          }
          batch = cursor->Next();
        }
        // Writes the remainder, which for an export without rows is the mark and the header.
        write(out);
      });
      return;
    }
    // Everything is read before the status is set, so a failing query still becomes a 500.
    const std::vector<CSVRow> rows = svc_->Export(kind, date_from, date_to, store_ids);
    if (!as_csv) {
      httpresponse::OK(res, 200, req.request_id, rows);
      return;
    }
    CSVAnswerHeaders(res, kind);
    res.body = WriteCSV(kind, rows);
  });
}

void Handler::ExportReceivables(Request& req, Response& res) const {
  Export(req, res, kReceivables, "", "", std::nullopt);
}

void Handler::ExportDebts(Request& req, Response& res) const {
  Export(req, res, kDebts, "", "", std::nullopt);
}

// The dates as they stand: a blank in front makes a date malformed, which
// drops that bound.
void Handler::ExportCashflow(Request& req, Response& res) const {
  // Refused before the store list is read. An absent list selects every store in the export, so a
  // request with no scope at all has to stop here.
  if (!auth::HasStoreScope(req)) {
    httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, "Forbidden");
    return;
  }
  Export(req, res, kCashflow, req.Query("date_from"), req.Query("date_to"),
         StoreIDsFromContext(req));
}

void Handler::KPIs(Request& req, Response& res) const {
  // The scope is read inside the guard and goes to the service with the request's own log.
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->KPIs(StoreIDsFromContext(req), req.Log()));
  });
}

void Handler::Charts(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Charts(StoreIDsFromContext(req), req.Log()));
  });
}

void Handler::POSDashboard(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kRespond,
                        [&] { httpresponse::OK(res, 200, req.request_id, svc_->POS()); });
}

void Handler::OutletDashboard(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Outlet(StoreIDsFromContext(req)));
  });
}

// Each route brings its own check from the caller's set, and each closure holds a share of the
// handler so that it outlives this call.
void DashboardRoutes(httpserver::Group& g, const std::shared_ptr<const Handler>& h,
                     const DashboardChecks& checks) {
  g.Get("/kpis", [h](Request& q, Response& r) { h->KPIs(q, r); }, {checks.sales_access});
  g.Get("/charts", [h](Request& q, Response& r) { h->Charts(q, r); }, {checks.sales_access});
  g.Get("/pos", [h](Request& q, Response& r) { h->POSDashboard(q, r); }, {checks.pos_view});
  g.Get("/outlet", [h](Request& q, Response& r) { h->OutletDashboard(q, r); }, {checks.pos_view});
  // Kept as a reference so that the widget routes are added to the group living inside g.
  auto& w = g.Sub("/widgets");
  w.Get("/policy", [h](Request& q, Response& r) { h->GetWidgetPolicy(q, r); }, {checks.view});
  // Changing the policy of a role needs the role-update check; reading it, and handling one's own
  // preferences, needs only the view check.
  w.Put("/policy/{role}", [h](Request& q, Response& r) { h->SetRoleWidgetPolicy(q, r); },
        {checks.roles_update});
  w.Get("/preferences", [h](Request& q, Response& r) { h->GetUserWidgetPreferences(q, r); },
        {checks.view});
  w.Put("/preferences", [h](Request& q, Response& r) { h->SetUserWidgetPreferences(q, r); },
        {checks.view});
  w.Post("/preferences/reset", [h](Request& q, Response& r) { h->ResetUserWidgetPreferences(q, r); },
         {checks.view});
}

void Routes(httpserver::Group& g, const std::shared_ptr<const Handler>& h) {
  using Method = void (Handler::*)(Request&, Response&) const;
  // Ties a path, a permission and a method together, so no report can be added through it without
  // a check. All of these routes are reads with GET.
  const auto route = [&](const char* path, const char* permission, Method m) {
    g.Get(path, [h, m](Request& q, Response& r) { ((*h).*m)(q, r); },
          {auth::RequirePermission(permission)});
  };
  route("/receivables", "fakturisasi.receivables.export", &Handler::ExportReceivables);
  route("/debts", "purchasing.debts.export", &Handler::ExportDebts);
  route("/cashflow", "finance.cashflows.export", &Handler::ExportCashflow);
  route("/sales-by-customer", "sales.reports.view", &Handler::SalesByCustomer);
  route("/sales-by-product", "sales.reports.view", &Handler::SalesByProduct);
  route("/purchases-by-supplier", "finance.reports.view", &Handler::PurchasesBySupplier);
  route("/purchases-by-product", "finance.reports.view", &Handler::PurchasesByProduct);
  route("/receivables-aging", "finance.reports.view", &Handler::ReceivablesAging);
  route("/payables-aging", "finance.reports.view", &Handler::PayablesAging);
  route("/stock-valuation", "inventory.stock.view", &Handler::StockValuation);
  route("/stock-movements", "inventory.stock.view", &Handler::StockMovements);
  route("/stock-card", "inventory.stock.view", &Handler::StockCard);
}

// Sets up the service completely before sharing it. Handlers hold it as const, so the cache and
// the lookup have to be attached here, before the first request.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool,
                                     timeutil::BusinessClock loc,
                                     std::shared_ptr<cache::Cache> cache) {
  // The pool is copied rather than moved, because the warehouse lookup below needs it as well.
  auto svc = std::make_shared<Service>(std::make_shared<Repository>(pool), std::move(loc));
  // The cache is optional: with a null pointer the service is left without one.
  if (cache) svc->WithCache(std::move(cache));
  // The closure keeps its own share of the pool, so the lookup works for as long as the service
  // lives.
  svc->WithWarehouseLookup([pool](const std::vector<int64_t>& store_ids) {
    return auth::WarehousesForStores(*pool, store_ids);
  });
  return std::make_shared<Handler>(std::move(svc));
}

}  // namespace reports

/*
 * Answers the detailed report requests: it turns query parameters and the caller's store scope
 * into filters, runs one store read and writes the rows as JSON. The paged reports share one path,
 * in which ParseFilter reads the parameters and DetailedList runs the report's lambda inside a
 * guard and answers with its page. Stock card is unpaged and follows the same steps by itself.
 * Sales reports are limited by store ids, stock reports by the warehouses of those stores, and
 * purchase and ageing reports by neither. DetailedRoutes binds each path to its permission and
 * handler method.
 */
#include "internal/reports/detailed/handler.hpp"

#include <vector>

#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "internal/reports/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

// Page size is 15 by default and at most 100; a larger request is clamped, so 1000 gives 100.
constexpr paging::Rules kListRules{15, 100, paging::Oversize::kClamp};

// Text made only of whitespace becomes empty, the same as an absent parameter. The early return
// matters because the length below would be computed from npos.
std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// Every failure of a report read is the server's own: 500, logged.
constexpr auto kRespond = httpresponse::RespondInternal;

template <class Row>
void AnswerPage(Response& res, const Request& req, const ListParams& p, const PageOf<Row>& page) {
  httpresponse::OKPaginated(res, 200, req.request_id, page.rows, p.page, p.per_page, page.total);
}

// A service without the detailed reports answers an empty page.
template <class Row, class Run>
void DetailedList(const DetailedService& svc, Request& req, Response& res, Run&& run) {
  const ListParams p = ParseFilter(req);
  // The scope lookups and the store read both happen inside the guard, so an exception from either
  // becomes the 500 answer.
  httpresponse::Guarded(req, res, kRespond, [&] {
    DetailedReportsStore* store = svc.Detailed();
    PageOf<Row> page;
    // With no store the page keeps its defaults, no rows and total 0, and is answered as a normal
    // 200.
    if (store) page = run(*store, p);
    AnswerPage(res, req, p, page);
  });
}

// An absent store_ids means no store restriction, which differs from a list that is present but
// empty.
BreakdownFilter Breakdown(const ListParams& p, std::optional<std::vector<int64_t>> store_ids) {
  return BreakdownFilter{p.page, p.per_page, p.search, p.date_from, p.date_to,
                         std::move(store_ids)};
}

}  // namespace

ListParams ParseFilter(const Request& req) {
  // Saturation keeps a page number beyond int64 at the largest value, so it leads to an empty page
  // past the end and not back to page 1.
  const paging::Page pg = paging::Read(req.Query("page"), req.Query("per_page"), kListRules,
                                       paging::IntText{.allow_plus = true, .saturate = true});
  ListParams p;
  p.page = pg.page;
  p.per_page = pg.per_page;
  // Search and dates are only trimmed here; a malformed date is passed on as text and does not
  // fail the request.
  p.search = Trim(req.Query("search"));
  p.date_from = Trim(req.Query("date_from"));
  p.date_to = Trim(req.Query("date_to"));
  return p;
}

DetailedHandler::DetailedHandler(std::shared_ptr<const DetailedService> svc)
    : svc_(std::move(svc)) {}

std::optional<std::vector<int64_t>> DetailedHandler::WarehouseIDsFromContext(
    const Request& req) const {
  const auto& stores = auth::StoreScopeFrom(req).StoreIDs();
  // A caller without a store scope gets no list at all, which leaves the stock reports
  // unrestricted and saves the warehouse lookup.
  if (!stores) return std::nullopt;
  return svc_->WarehousesForStores(*stores);
}

void DetailedHandler::SalesByCustomer(Request& req, Response& res) const {
  DetailedList<SalesByCustomerRow>(*svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
    // The store ids are read from the request and not from a parameter, so a caller cannot choose
    // another store through the query.
    return s.SalesByCustomer(Breakdown(p, StoreIDsFromContext(req)));
  });
}

void DetailedHandler::SalesByProduct(Request& req, Response& res) const {
  DetailedList<SalesByProductRow>(*svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
    return s.SalesByProduct(Breakdown(p, StoreIDsFromContext(req)));
  });
}

void DetailedHandler::PurchasesBySupplier(Request& req, Response& res) const {
  DetailedList<PurchasesBySupplierRow>(
      *svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
        // Purchases have no store rule, so no scope is passed even when the caller has one.
        return s.PurchasesBySupplier(Breakdown(p, std::nullopt));
      });
}

void DetailedHandler::PurchasesByProduct(Request& req, Response& res) const {
  DetailedList<PurchasesByProductRow>(
      *svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
        return s.PurchasesByProduct(Breakdown(p, std::nullopt));
      });
}

void DetailedHandler::ReceivablesAging(Request& req, Response& res) const {
  DetailedList<AgingRow>(*svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
    // The ageing filter has no date fields, so date_from and date_to in the query have no effect.
    return s.ReceivablesAging(AgingFilter{p.page, p.per_page, p.search});
  });
}

void DetailedHandler::PayablesAging(Request& req, Response& res) const {
  DetailedList<AgingRow>(*svc_, req, res, [](DetailedReportsStore& s, const ListParams& p) {
    return s.PayablesAging(AgingFilter{p.page, p.per_page, p.search});
  });
}

// The warehouse list is read before the store is asked, so a failed lookup
// runs no report statement.
void DetailedHandler::StockValuation(Request& req, Response& res) const {
  DetailedList<StockValuationRow>(
      *svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
        return s.StockValuation(
            StockValuationFilter{p.page, p.per_page, p.search, WarehouseIDsFromContext(req)});
      });
}

void DetailedHandler::StockMovements(Request& req, Response& res) const {
  DetailedList<StockMovementRow>(
      *svc_, req, res, [&](DetailedReportsStore& s, const ListParams& p) {
        return s.StockMovements(StockMovementsFilter{p.page, p.per_page, p.search, p.date_from,
                                                     p.date_to, WarehouseIDsFromContext(req)});
      });
}

void DetailedHandler::StockCard(Request& req, Response& res) const {
  // The card is not paged and has its own filter, so page, per_page and search are not read.
  StockCardFilter f;
  f.ProductID = paging::ParseInt(req.Query("product_id"));
  f.WarehouseID = paging::ParseInt(req.Query("warehouse_id"));
  f.DateFrom = Trim(req.Query("date_from"));
  f.DateTo = Trim(req.Query("date_to"));
  httpresponse::Guarded(req, res, kRespond, [&] {
    std::vector<StockCardRow> rows;
    DetailedReportsStore* store = svc_->Detailed();
    // Without a positive product id neither the warehouse lookup nor the store read runs, and the
    // answer is an empty list.
    if (store && f.ProductID > 0) {
      // The scope goes in beside the requested WarehouseID, so a warehouse outside the caller's
      // stores yields no rows. This must come before the read: if the lookup throws, no report
      // statement runs.
      f.WarehouseIDs = WarehouseIDsFromContext(req);
      rows = store->StockCard(f);
    }
    httpresponse::OK(res, 200, req.request_id, rows);
  });
}

void DetailedRoutes(httpserver::Group& g, const std::shared_ptr<const DetailedHandler>& h,
                    httpserver::Middleware lane) {
  using Method = void (DetailedHandler::*)(Request&, Response&) const;
  // Each route gets its own middleware list, with the permission check first and the lane added
  // only when one was given.
  const auto route = [&](const char* path, const char* permission, Method m) {
    std::vector<httpserver::Middleware> mws{auth::RequirePermission(permission)};
    if (lane) mws.push_back(lane);
    // The closure holds its own copy of the shared pointer, which keeps the handler alive as long
    // as the route.
    g.Get(path, [h, m](Request& q, Response& r) { ((*h).*m)(q, r); }, std::move(mws));
  };
  route("/sales-by-customer", "sales.reports.view", &DetailedHandler::SalesByCustomer);
  route("/sales-by-product", "sales.reports.view", &DetailedHandler::SalesByProduct);
  route("/purchases-by-supplier", "finance.reports.view", &DetailedHandler::PurchasesBySupplier);
  route("/purchases-by-product", "finance.reports.view", &DetailedHandler::PurchasesByProduct);
  route("/receivables-aging", "finance.reports.view", &DetailedHandler::ReceivablesAging);
  route("/payables-aging", "finance.reports.view", &DetailedHandler::PayablesAging);
  route("/stock-valuation", "inventory.stock.view", &DetailedHandler::StockValuation);
  route("/stock-movements", "inventory.stock.view", &DetailedHandler::StockMovements);
  route("/stock-card", "inventory.stock.view", &DetailedHandler::StockCard);
}

}  // namespace reports

/*
 * Turns HTTP requests into calls on the ledger service and writes the results as JSON envelopes.
 * The two posting routes share one body that decodes the input, ties the idempotency key to the
 * context and calls the service. The two list routes fill a filter from the query, then ask for a
 * page and a summary with that same filter. The mount functions put authentication on the group
 * and the permission check on the route, and Build wires store, service and handler in that order.
 */
#include "internal/inventory/ledger/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/inventory/http_support.hpp"
#include "internal/inventory/ledger/repository.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"

namespace inventory {
namespace {

using httpserver::Request;
using httpserver::Response;

// A signed decimal integer; 0 for text that is not one, the nearest bound for
// one that does not fit.
int64_t ParseInt(std::string_view s) {
  return ParseIntText(s, {.allow_plus = true, .saturate = true});
}

// The list answers carry their summary in meta.
struct StockListMeta {
  StockSummary summary;
};
BOOST_DESCRIBE_STRUCT(StockListMeta, (), (summary))
struct MovementListMeta {
  MovementSummary summary;
};
BOOST_DESCRIBE_STRUCT(MovementListMeta, (), (summary))

// The "sort" parameter stands in for sort_by (and, with a second piece after
// ":", for sort_dir) when sort_by is empty.
void ResolveSort(const Request& req, StockFilter& f) {
  f.sort_by = req.Query("sort_by");
  f.sort_dir = req.Query("sort_dir");
  // An explicit sort_by wins, and "sort" is then ignored whole, its direction included.
  if (!f.sort_by.empty()) return;
  std::string sort = req.Query("sort");
  auto colon = sort.find(':');
  f.sort_by = sort.substr(0, colon);
  // Without a colon the sort_dir parameter keeps its say. With one, the second piece replaces it
  // and a third is dropped: "quantity:desc:x" gives quantity and desc, while "quantity:" leaves
  // the direction empty, which the service reads as ascending.
  if (colon != std::string::npos) {
    std::string rest = sort.substr(colon + 1);
    f.sort_dir = rest.substr(0, rest.find(':'));
  }
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

// Does the work of both posting routes. The flag picks the operation name and the service call
// together, so the two must stay paired. A body that fails to decode returns before the context is
// built or the service is called.
void Handler::Manual(Request& req, Response& res, bool in) const {
  // A quantity that is no decimal answers "not in the expected format".
  StockInput input;
  if (!httpresponse::Decode(req, res, input)) return;
  httpresponse::Guarded(req, res, [&] {
    // The payload is the decoded input written back as JSON, not the raw body, so spacing and
    // member order in the client's text do not change it.
    Context ctx = WithMovementRequest(ContextFrom(req), req.headers.Get("Idempotency-Key"),
                                      in ? "stock_in" : "stock_out", jsonx::ToJSON(input));
    Movement m = in ? service_->StockIn(ctx, input.product_id, input.warehouse_id, input.quantity,
                                        input.notes)
                    : service_->StockOut(ctx, input.product_id, input.warehouse_id, input.quantity,
                                         input.notes);
    httpresponse::OK(res, 201, req.request_id, m);
  });
}

void Handler::StockIn(Request& req, Response& res) const { Manual(req, res, true); }

void Handler::StockOut(Request& req, Response& res) const { Manual(req, res, false); }

void Handler::ListStock(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    StockFilter f;
    f.page = ParseInt(req.Query("page"));
    f.per_page = ParseInt(req.Query("per_page"));
    f.search = req.Query("search");
    f.warehouse = ParseInt(req.Query("warehouse_id"));
    f.low_stock = req.Query("low_stock") == "1";
    ResolveSort(req, f);
    Context ctx = ContextFrom(req);
    // Both calls take the filter by value, so the page, sort and warehouse that ListStock settles
    // do not reach the summary, which applies the outlet rule again itself.
    ListResult<StockLine> page = service_->ListStock(ctx, f);
    StockSummary summary = service_->StockSummaryOf(ctx, f);
    // The lambda holds ctx by reference, so the write context must not outlive this body. A
    // context without a user answers no to each permission asked.
    jsonx::WriteContext cost{[&](std::string_view perm) { return ctx.user && ctx.user->Can(perm); }};
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, page.items, page.page,
                                      page.per_page, page.total, StockListMeta{summary}, &cost);
  });
}

void Handler::ListMovements(Request& req, Response& res) const {
  // An impossible day (ErrInvalidDate) is the caller's mistake; any other
  // failure is the server's.
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    MovementFilter f;
    f.search = req.Query("search");
    if (f.search.empty()) f.search = req.Query("q");
    f.page = ParseInt(req.Query("page"));
    f.per_page = ParseInt(req.Query("per_page"));
    f.product_id = ParseInt(req.Query("product_id"));
    f.warehouse_id = ParseInt(req.Query("warehouse_id"));
    f.type = req.Query("type");
    f.date_from = req.Query("date_from");
    f.date_to = req.Query("date_to");
    Context ctx = ContextFrom(req);
    // The list call must come first: it checks the dates and throws on a bad one, while the
    // summary call does not check them.
    ListResult<Movement> page = service_->ListMovements(ctx, f);
    MovementSummary summary = service_->MovementSummaryOf(ctx, f);
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, page.items, page.page,
                                      page.per_page, page.total, MovementListMeta{summary});
  });
}

void MountStock(httpserver::Group& api, const RouteDeps& d) {
  auto& g = api.Sub("/inventory/stock", Present({d.auth}));
  g.Get("/", Bind(d.handler, &Handler::ListStock),
        {auth::RequireAnyPermission({"inventory.stock.view", "sales.pos.create"})});
}

void MountMovements(httpserver::Group& api, const RouteDeps& d) {
  auto& g = api.Sub("/inventory/movements", Present({d.auth}));
  g.Get("/", Bind(d.handler, &Handler::ListMovements),
        {auth::RequirePermission("inventory.movements.view")});
}

void MountStockIn(httpserver::Group& api, const RouteDeps& d) {
  auto& g = api.Sub("/inventory/stock-in", Present({d.auth, d.activity_log}));
  g.Post("/", Bind(d.handler, &Handler::StockIn),
         Present({auth::RequirePermission("inventory.stock-in.create"), d.idempotency}));
}

void MountStockOut(httpserver::Group& api, const RouteDeps& d) {
  auto& g = api.Sub("/inventory/stock-out", Present({d.auth, d.activity_log}));
  g.Post("/", Bind(d.handler, &Handler::StockOut),
         Present({auth::RequirePermission("inventory.stock-out.create"), d.idempotency}));
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  MountStock(api, d);
  MountMovements(api, d);
  MountStockIn(api, d);
  MountStockOut(api, d);
}

Built Build(std::shared_ptr<database::Pool> pool, SeqBlock seq, timeutil::BusinessClock clock,
            bool allow_negative_stock) {
  Built b;
  b.store = std::make_shared<Repository>(std::move(pool));
  b.service = std::make_shared<Service>(b.store, std::move(seq), std::move(clock));
  // The handler gets a pointer to a const service, so switches like this one are set through
  // b.service.
  b.service->WithAllowNegativeStock(allow_negative_stock);
  b.handler = std::make_shared<Handler>(b.service);
  return b;
}

}  // namespace inventory

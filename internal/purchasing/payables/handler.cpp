/*
 * Turns HTTP requests for goods receipts, vouchers and supplier debts into calls on one shared
 * PayableService and writes the results as JSON answers. A handler that takes a body decodes it
 * first and stops if that fails; the service call then runs inside a guard that turns thrown
 * errors into responses. PayableRoutes binds the handlers to paths behind authentication and a
 * permission per route. BuildPayables joins repository, service and handler over one pool, and the
 * handler holds no state besides its service pointer.
 */
#include "internal/purchasing/payables/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {
namespace {

using httpserver::Request;
using httpserver::Response;

// The debt list's summary, answered in meta.
struct DebtMeta {
  // The amount still open, not the sum of the order totals: three orders of 1000 with 1400 paid
  // between them give 1600.
  Decimal total_amount;
  // Counts settled orders too, whereas debt_count covers the open ones.
  Decimal total_paid;
  int64_t debt_count = 0;
  int64_t active_suppliers = 0;
};
// The listed names become the JSON keys of meta, so a new field must be added here as well or it
// stays out of the answer.
BOOST_DESCRIBE_STRUCT(DebtMeta, (), (total_amount, total_paid, debt_count, active_suppliers))

}  // namespace

PayableHandler::PayableHandler(std::shared_ptr<const PayableService> svc) : svc_(std::move(svc)) {}

// ---- goods receipts ----

void PayableHandler::ListGRs(Request& req, Response& res) const {
  // This list and the voucher list name RespondInternal as their error responder. The other
  // handlers use the package's Guarded, through which refusals get statuses such as 400, 404 and
  // 409.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    auto list = svc_->ListGRs(paging::ParseInt(req.Query("page")),
                              paging::ParseInt(req.Query("per_page")), req.Query("status"));
    // The paging in the answer comes from the service's result and not from the query, so the
    // client sees the values that were really used.
    httpresponse::OKPaginated(res, 200, req.request_id, list.items, list.page, list.per_page,
                              list.total);
  });
}

void PayableHandler::CreateGR(Request& req, Response& res) const {
  GRInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    // The context carries the client's key, the operation name and the decoded input written out
    // again as JSON. The same key with another quantity can therefore be told from a true repeat,
    // while spacing in the raw body has no influence.
    Context ctx = inventory::WithMovementRequest(inventory::ContextFrom(req),
                                                 req.headers.Get("Idempotency-Key"),
                                                 "goods_receipt", jsonx::ToJSON(in));
    httpresponse::OK(res, 201, req.request_id, svc_->CreateGR(ctx, in, req.Log()));
  });
}

void PayableHandler::GetGR(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    // PathID runs inside the guard so that a malformed id is answered as an error too;
    // /vouchers/abc, for example, gives 404.
    httpresponse::OK(res, 200, req.request_id, svc_->GetGR(PathID(req)));
  });
}

// ---- vouchers ----

void PayableHandler::ListVouchers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    VoucherFilter f;
    f.page = paging::ParseInt(req.Query("page"));
    f.per_page = paging::ParseInt(req.Query("per_page"));
    f.status = req.Query("status");
    VoucherPage p = svc_->ListVouchers(std::move(f));
    httpresponse::OKPaginated(res, 200, req.request_id, p.items, p.page, p.per_page, p.total);
  });
}

void PayableHandler::CreateVoucher(Request& req, Response& res) const {
  VoucherInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateVoucher(in));
  });
}

void PayableHandler::GetVoucher(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetVoucher(PathID(req)));
  });
}

// A repeated print is no error: it answers 200 with already_printed set and the first print's user
// and time.
void PayableHandler::PrintVoucher(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->MarkVoucherPrinted(PathID(req), SignedInID(req)));
  });
}

void PayableHandler::UpdateVoucher(Request& req, Response& res) const {
  VoucherInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateVoucher(PathID(req), in));
  });
}

void PayableHandler::UpdateVoucherStatus(Request& req, Response& res) const {
  VoucherStatusInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateVoucherStatus(PathID(req), in.status));
  });
}

// ---- supplier debts ----

void PayableHandler::ListDebts(Request& req, Response& res) const {
  // Needs the package's Guarded, unlike the other two lists, because a malformed due_date is the
  // client's error and must answer 400.
  Guarded(req, res, [&] {
    DebtFilter f;
    f.page = paging::ParseInt(req.Query("page"));
    f.per_page = paging::ParseInt(req.Query("per_page"));
    f.supplier_id = paging::ParseInt(req.Query("supplier_id"));
    f.search = req.Query("search");
    f.due_date = req.Query("due_date");
    f.debt_status = req.Query("status");
    // The parameter status wins over debt_status, and an empty value counts as absent for both. So
    // ?debt_status=paid lists paid debts, and no parameter at all lists the unpaid ones; a caller
    // who wants both must send "all".
    if (f.debt_status.empty()) f.debt_status = req.Query("debt_status");
    if (f.debt_status.empty()) f.debt_status = "unpaid";
    f.sort_by = req.Query("sort_by");
    f.sort_dir = req.Query("sort_dir");
    DebtPage p = svc_->ListDebts(std::move(f));
    // The values are matched by position. The two Decimals, or the two counts, could be swapped
    // here without a compile error, so keep the order of DebtMeta's fields.
    DebtMeta meta{p.summary.total_amount, p.summary.total_paid, p.summary.debt_count,
                  p.summary.active_suppliers};
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, p.rows, p.page, p.per_page,
                                      p.total, meta);
  });
}

void PayableHandler::PayDebt(Request& req, Response& res) const {
  PayInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->PayDebt(inventory::ContextFrom(req), PathID(req), in.amount,
                                   in.voucher_id, SignedInID(req)));
  });
}

// ---- routes ----

void PayableRoutes(httpserver::Group& api, const PayableRouteDeps& d) {
  // Each route's lambda copies this shared pointer, which keeps the handler alive as long as the
  // routes, whatever becomes of the deps object.
  auto h = d.handler;
  auto need = [](const char* code) { return auth::RequirePermission(code); };

  auto& debts = api.Sub("/purchase-orders/debts", {d.auth});
  debts.Get("/", [h](Request& q, Response& r) { h->ListDebts(q, r); },
            {need("purchasing.purchase-orders.view")});

  // Authentication goes in first so that the activity log runs inside it, with the user already
  // known.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);

  auto& gr = api.Sub("/goods-receipts", mws);
  gr.Get("/", [h](Request& q, Response& r) { h->ListGRs(q, r); },
         {need("purchasing.goods-receipts.view")});
  // The permission check precedes the idempotency guard, so a caller without the right is turned
  // away before the guard handles the key.
  std::vector<httpserver::Middleware> create{need("purchasing.goods-receipts.create")};
  if (d.idempotency) create.push_back(d.idempotency);
  gr.Post("/", [h](Request& q, Response& r) { h->CreateGR(q, r); }, std::move(create));
  gr.Get("/{id}", [h](Request& q, Response& r) { h->GetGR(q, r); },
         {need("purchasing.goods-receipts.view")});

  auto& v = api.Sub("/vouchers", mws);
  v.Get("/", [h](Request& q, Response& r) { h->ListVouchers(q, r); },
        {need("purchasing.vouchers.view")});
  v.Post("/", [h](Request& q, Response& r) { h->CreateVoucher(q, r); },
         {need("purchasing.vouchers.create")});
  v.Get("/{id}", [h](Request& q, Response& r) { h->GetVoucher(q, r); },
        {need("purchasing.vouchers.view")});
  v.Post("/{id}/print", [h](Request& q, Response& r) { h->PrintVoucher(q, r); },
         {need("purchasing.vouchers.create")});
  v.Put("/{id}", [h](Request& q, Response& r) { h->UpdateVoucher(q, r); },
        {need("purchasing.vouchers.update")});
  v.Put("/{id}/status", [h](Request& q, Response& r) { h->UpdateVoucherStatus(q, r); },
        {need("purchasing.vouchers.update")});
  // PUT and PATCH share one handler and one permission, so a change to either route belongs in
  // both.
  v.Patch("/{id}/status", [h](Request& q, Response& r) { h->UpdateVoucherStatus(q, r); },
          {need("purchasing.vouchers.update")});
}

BuiltPayables BuildPayables(std::shared_ptr<database::Pool> pool, Seq seq,
                            timeutil::BusinessClock loc, OrderReader order) {
  BuiltPayables b;
  b.service =
      std::make_shared<PayableService>(std::make_shared<PayableRepository>(std::move(pool)),
                                       std::move(seq), std::move(loc), std::move(order));
  // Handler and result share the same service object. The handler sees it as const, while the
  // caller keeps a mutable pointer, so journal hooks set on it later also take effect for
  // requests.
  b.handler = std::make_shared<PayableHandler>(b.service);
  return b;
}

}  // namespace purchasing

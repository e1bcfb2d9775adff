/*
 * Connects the transfer routes to TransferService. A handler takes ids, query values or a body
 * from the request, passes them on with the caller's context, and writes the returned transfer or
 * page as the reply. Bodies are decoded before the service is called, and the service calls run
 * inside Guarded, so what they throw is dealt with there. Handlers check no permissions
 * themselves: MountTransfers attaches those checks to the routes, so a handler mounted elsewhere
 * would need them again.
 */
#include "internal/inventory/transfers/handler.hpp"

#include <boost/json/array.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/inventory/http_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"

namespace inventory {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kPermView = "inventory.transfers.view";
// Covers every route that changes a transfer, including approve, cancel and receive.
constexpr std::string_view kPermCreate = "inventory.transfers.create";

// A decimal integer; 0 for text that is not one (which names no transfer).
int64_t ParseID(std::string_view s) { return ParseIntText(s, {.allow_plus = true}); }

// Bad text does not throw: "abc" gives 0, while "+7" gives 7.
int64_t PathID(const Request& req) { return ParseID(req.PathParam("id")); }

}  // namespace

TransferHandler::TransferHandler(std::shared_ptr<const TransferService> service)
    : service_(std::move(service)) {}

void TransferHandler::ListTransfers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    TransferListFilter f;
    // A missing or unreadable number arrives at the service as 0.
    f.page = ParseID(req.Query("page"));
    f.per_page = ParseID(req.Query("per_page"));
    f.status = req.Query("status");
    f.sort_by = req.Query("sort_by");
    f.sort_dir = req.Query("sort_dir");
    ListResult<Transfer> page = service_->ListTransfers(ContextFrom(req), f);
    // Page and page size come from the service's result, not from the query, so the reply shows
    // the values the service reports.
    httpresponse::OKPaginated(res, 200, req.request_id, page.items, page.page, page.per_page,
                              page.total);
  });
}

void TransferHandler::CreateTransfer(Request& req, Response& res) const {
  // Declared outside the lambdas because the decoding callback fills it and the guarded call reads
  // it afterwards.
  TransferInput in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadTransferInput(v); })) {
    // On failure nothing more is written here; the reply has been left to DecodeJSON.
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    Transfer t = service_->TransferCreate(ContextFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, t);
  });
}

void TransferHandler::GetTransfer(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // An id that is not a number goes to the service as 0, which names no transfer.
    Transfer t = service_->TransferByID(ContextFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, t);
  });
}

void TransferHandler::ApproveTransfer(Request& req, Response& res) const {
  const int64_t id = PathID(req);
  // Approval rejects ids such as "abc", "0" or "-3" with a 400 before the service is called; the
  // other routes pass them on.
  if (id <= 0) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "invalid transfer id");
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    const auth::User* u = auth::UserFrom(req);
    // The approver's id is passed separately from the context, and is 0 when the request carries
    // no user.
    Transfer t = service_->TransferApprove(ContextFrom(req), id, u ? u->id : 0);
    httpresponse::OK(res, 200, req.request_id, t);
  });
}

void TransferHandler::UpdateTransfer(Request& req, Response& res) const {
  TransferInput in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadTransferInput(v); })) {
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    // The flag chooses between the two uses of TransferEdit: false edits with the body, true
    // cancels.
    Transfer t = service_->TransferEdit(ContextFrom(req), PathID(req), false, in);
    httpresponse::OK(res, 200, req.request_id, t);
  });
}

void TransferHandler::CancelTransfer(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // Cancelling reads no request body, so an empty input fills the parameter.
    Transfer t = service_->TransferEdit(ContextFrom(req), PathID(req), true, TransferInput{});
    httpresponse::OK(res, 200, req.request_id, t);
  });
}

// Shared by receive and reconcile, which take the same body and differ only in the flag handed to
// the service.
void TransferHandler::Receive(Request& req, Response& res, bool reconcile) const {
  TransferReceiptInput in;
  if (!httpresponse::DecodeJSON(
          req, res, [&](const boost::json::value& v) { in = ReadTransferReceiptInput(v); })) {
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    Transfer t = service_->TransferReceive(ContextFrom(req), PathID(req), reconcile, in);
    httpresponse::OK(res, 200, req.request_id, t);
  });
}

void TransferHandler::ReceiveTransfer(Request& req, Response& res) const {
  Receive(req, res, false);
}

void TransferHandler::ReconcileTransfer(Request& req, Response& res) const {
  // The admin check for this action sits on its route, not here.
  Receive(req, res, true);
}

void MountTransfers(httpserver::Group& api, const TransferRouteDeps& d) {
  // Taken by reference so that the routes are added to the group that api holds and not to a copy.
  // Authentication is listed before the activity log, which runs inside it.
  auto& g = api.Sub("/inventory/transfers", Present({d.auth, d.activity_log}));
  const auto view = auth::RequirePermission(std::string(kPermView));
  const auto create = auth::RequirePermission(std::string(kPermCreate));
  g.Get("/", Bind(d.handler, &TransferHandler::ListTransfers), {view});
  g.Post("/", Bind(d.handler, &TransferHandler::CreateTransfer), {create});
  g.Get("/{id}", Bind(d.handler, &TransferHandler::GetTransfer), {view});
  g.Post("/{id}/approve", Bind(d.handler, &TransferHandler::ApproveTransfer), {create});
  g.Put("/{id}", Bind(d.handler, &TransferHandler::UpdateTransfer), {create});
  g.Post("/{id}/cancel", Bind(d.handler, &TransferHandler::CancelTransfer), {create});
  g.Post("/{id}/receive", Bind(d.handler, &TransferHandler::ReceiveTransfer), {create});
  // The create permission comes first and the admin check second, so reconciling needs both.
  g.Post("/{id}/reconcile", Bind(d.handler, &TransferHandler::ReconcileTransfer),
         {create, auth::RequireAdmin()});
}

BuiltTransfers BuildTransfers(std::shared_ptr<const StockWriter> ledger,
                              std::shared_ptr<Store> stock, Seq seq,
                              timeutil::BusinessClock clock) {
  BuiltTransfers b;
  b.service = std::make_shared<TransferService>(std::move(ledger), std::move(stock),
                                                std::move(seq), std::move(clock));
  // The service must exist before this line, since the handler shares it. Both are returned so
  // that other code can call the same service directly.
  b.handler = std::make_shared<TransferHandler>(b.service);
  return b;
}

}  // namespace inventory

// Handlers of order entry: decode, load the order the caller may act on
// (every one but create), call the service, answer the order or the error.
#include "internal/sales/orders/handler.hpp"

namespace sales::orders {

using httpserver::Request;
using httpserver::Response;

namespace {

// The body of create and update, its lines held to kMaxOrderLines.
bool DecodeOrder(const Request &req, Response &res, SOInput &in) {
  if (!Decode(req, res, in)) return false;
  if (in.items.size() <= kMaxOrderLines) return true;
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                      "items must hold at most " + std::to_string(kMaxOrderLines) + " lines");
  return false;
}

}  // namespace

void Handler::CreateOrder(const Request &req, Response &res) const {
  SOInput in;
  if (!DecodeOrder(req, res, in)) return;
  Guarded(req, res, [&] {
    const SalesOrder order = service_->Create(ContextFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, order);
  });
}

void Handler::UpdateOrder(const Request &req, Response &res) const {
  SOInput in;
  if (!DecodeOrder(req, res, in)) return;
  if (!LoadOwnedOrder(req, res)) return;
  Guarded(req, res, [&] {
    const SalesOrder order = service_->Update(ContextFrom(req), PathID(req), in);
    httpresponse::OK(res, 200, req.request_id, order);
  });
}

void Handler::DeleteOrder(const Request &req, Response &res) const {
  if (!LoadOwnedOrder(req, res)) return;
  Guarded(req, res, [&] {
    service_->Delete(ContextFrom(req), PathID(req));
    res.WriteHeader(204);
  });
}

void Handler::UpdateOrderNotes(const Request &req, Response &res) const {
  SONotesInput in;
  if (!Decode(req, res, in)) return;
  if (!LoadOwnedOrder(req, res)) return;
  Guarded(req, res, [&] {
    const SalesOrder order = service_->UpdateNotes(ContextFrom(req), PathID(req), in.notes);
    httpresponse::OK(res, 200, req.request_id, order);
  });
}

}  // namespace sales::orders

// The confirm and cancel handlers.
#include "internal/sales/handler.hpp"

namespace sales {

void Handler::ConfirmOrder(const httpserver::Request& req, httpserver::Response& res) const {
  // Answers 404 itself for an order the caller may not see or does not own.
  if (!LoadOwnedOrder(req, res)) return;
  try {
    httpresponse::OK(res, 200, req.request_id, service_->Confirm(ContextFrom(req), PathID(req)));
  } catch (const std::exception& e) {
    RespondErr(req, res, e);
  }
}

void Handler::CancelOrder(const httpserver::Request& req, httpserver::Response& res) const {
  if (!LoadOwnedOrder(req, res)) return;
  try {
    httpresponse::OK(res, 200, req.request_id, service_->Cancel(ContextFrom(req), PathID(req)));
  } catch (const std::exception& e) {
    RespondErr(req, res, e);
  }
}

}  // namespace sales

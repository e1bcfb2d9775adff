// The /pos handlers: checkout, void and till payment.
#include "internal/sales/pos/handler.hpp"

namespace sales::pos {

using httpserver::Request;
using httpserver::Response;

// Each handler decodes the body, then makes one service call inside Guarded; a failed decode
// returns before the service is reached. Checkout decodes through ReadPOSInput for its field
// aliases, while the other two fill described structs directly.
void Handler::ProcessPOS(const Request& req, Response& res) const {
  POSInput in;
  if (!Decode(req, res, [&in](const boost::json::value& v) { in = ReadPOSInput(v); })) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, service_->ProcessPOS(ContextFrom(req), in));
  });
}

void Handler::VoidPOS(const Request& req, Response& res) const {
  POSVoidInput in;
  if (!Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    // The service call is an argument, so it finishes before OK runs; if it throws, no 200 is
    // written.
    httpresponse::OK(res, 200, req.request_id,
                     service_->VoidPOS(ContextFrom(req), PathID(req), in.reason));
  });
}

void Handler::PayPOSPickup(const Request& req, Response& res) const {
  PayPOSPickupInput in;
  if (!Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(
        res, 200, req.request_id,
        service_->PayPOSPickup(ContextFrom(req), PathID(req), in.payment_method,
                               in.reference_number));
  });
}

}  // namespace sales::pos

// Handlers of shipment creation and delivery, and their routes.
#include <map>

#include "internal/auth/middleware.hpp"
#include "internal/distribution/handler.hpp"
#include "internal/distribution/request.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/multipart/multipart.hpp"

namespace distribution {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kFormType = "multipart/form-data";
constexpr std::string_view kFormInvalid = "invalid multipart form";

// The proof form of a completion. Only a multipart body is read; one whose
// header names no boundary counts as no form at all.
struct ProofForm {
  multipart::Form form;
  bool read = false;
};

// False after answering 400 for a form that cannot be read.
bool ReadProofForm(const Request& req, Response& res, ProofForm& out) {
  const std::string content_type(req.headers.Get("Content-Type"));
  if (!content_type.starts_with(kFormType)) return true;
  std::string type;
  std::map<std::string, std::string, std::less<>> params;
  const bool parsed = multipart::ParseMediaType(content_type, type, params);
  const auto boundary = params.find("boundary");
  if (parsed && (boundary == params.end() || boundary->second.empty())) return true;
  try {
    out.form = multipart::Parse(content_type, req.body);
  } catch (const errors::Error&) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        std::string(kFormInvalid));
    return false;
  }
  out.read = true;
  return true;
}

}  // namespace

void Handler::CreateShipment(Request& req, Response& res) const {
  ShipmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->CreateShipment(req.Log(), PathID(req), UserID(req), in));
  });
}

void Handler::DeliverShipment(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->DeliverShipment(req.Log(), PathID(req), UserID(req)));
  });
}

void Handler::DeliverDeliveryOrder(Request& req, Response& res) const {
  ProofForm proof;
  if (!ReadProofForm(req, res, proof)) return;
  const multipart::File* file = nullptr;
  std::string recipient;
  if (proof.read) {
    file = proof.form.FirstFile("file");
    // The query's value is taken before the form's.
    recipient = req.QueryOpt("recipient_name").value_or(proof.form.Value("recipient_name"));
  }
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->DeliverDeliveryOrder(req.Log(), PathID(req), UserID(req), file,
                                                recipient));
  });
}

void ShipmentRoutes(httpserver::Group& api, httpserver::Group& delivery_orders,
                    const RouteDeps& d) {
  auto h = d.handler;
  // The guard claims the key first: a request without one is answered 422
  // even for a user without the permission, and a stored answer is replayed.
  auto guarded = [&d](const char* permission) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(permission));
    return chain;
  };
  delivery_orders.Post(
      "/{id}/shipments", [h](Request& q, Response& r) { h->CreateShipment(q, r); },
      guarded("distribution.shipments.create"));
  delivery_orders.Post(
      "/{id}/deliver", [h](Request& q, Response& r) { h->DeliverDeliveryOrder(q, r); },
      guarded("distribution.shipments.deliver"));

  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& shipments = api.Sub("/shipments", std::move(mws));
  shipments.Post(
      "/{id}/deliver", [h](Request& q, Response& r) { h->DeliverShipment(q, r); },
      guarded("distribution.shipments.deliver"));
}

}  // namespace distribution

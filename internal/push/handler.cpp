/*
 * Turns requests on the push routes into calls on the push service and its results into JSON
 * answers. Handlers that act for a user first take the caller from the request and stop if there
 * is none; the user id does not come from the body. Handing out the public key needs no caller.
 * Subscribe answers bad input with 400, while unexpected failures there and in Unsubscribe go
 * through the shared unmapped-error answer.
 */
#include "internal/push/handler.hpp"

#include <boost/json/object.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/jsonx/describe.hpp"

namespace push {
namespace {

using httpserver::Request;
using httpserver::Response;

// The caller, or the 401 of these routes.
const auth::User* Caller(const Request& req, Response& res) {
  const auth::User* u = auth::UserFrom(req);
  // A user with id 0 counts as no user. On nullptr the 401 is already written, so a handler must
  // return without writing more.
  if (u == nullptr || u->id == 0) {
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Authentication required");
    return nullptr;
  }
  return u;
}

}  // namespace

Payload TestNotice() {
  return Notice("Uji Notifikasi Latar Belakang",
                "Background push notification Lumbira aktif dan berfungsi normal.", "/dashboard");
}

void Handler::VapidKey(Request& req, Response& res) const {
  httpresponse::OK(res, 200, req.request_id,
                   boost::json::object{{"vapid_public_key", svc_->VapidPublicKey()}});
}

void Handler::Subscribe(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  SubscribeInput in;
  // Decoding has its own try block, so a failure inside the service is not answered as a bad
  // payload.
  try {
    in = jsonx::Read<SubscribeInput>(httpresponse::ParseBody(req));
  } catch (const std::exception&) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "Invalid request payload");
    return;
  }
  try {
    Subscription s = svc_->Subscribe(u->id, std::string(req.headers.Get("User-Agent")), in.endpoint,
                                     in.keys.p256dh, in.keys.auth, in.device_token, in.app);
    httpresponse::OK(res, 200, req.request_id, s);
  } catch (const std::exception& e) {
    // These two errors are the caller's to correct, so their text is sent back.
    if (errors::Is(e, ErrEndpointRequired) || errors::Is(e, ErrEndpointNotAllowed)) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, e.what());
      return;
    }
    // A failed statement: mapped safely, never its raw text.
    httpresponse::UnmappedError(res, req.request_id, req.Log(), e);
  }
}

void Handler::Unsubscribe(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  try {
    const boost::json::value body = httpresponse::ParseBody(req);
    if (const auto* o = body.if_object()) {
      // An endpoint that is missing, empty or not a string, such as {"endpoint": 5}, skips the
      // removal and reaches the success answer below.
      if (const auto* ep = o->if_contains("endpoint"); ep != nullptr && ep->is_string()) {
        std::string endpoint(ep->get_string());
        if (!endpoint.empty()) svc_->Unsubscribe(u->id, endpoint);
      }
    }
  } catch (const httpresponse::DecodeError&) {
    // A body naming no endpoint removes nothing and still answers success.
  } catch (const std::exception& e) {
    // A removal that failed is never answered as done.
    httpresponse::UnmappedError(res, req.request_id, req.Log(), e);
    return;
  }
  httpresponse::OK(res, 200, req.request_id, boost::json::object{{"success", true}});
}

void Handler::TestPush(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (u == nullptr) return;
  // The count is of deliveries queued, not completed. It is 0 when the user has no subscriptions,
  // the lookup failed or the queue took none.
  const int devices = svc_->SendToUser(u->id, TestNotice());
  httpresponse::OK(res, 200, req.request_id,
                   boost::json::object{{"message", "Push notification sent"}, {"devices", devices}});
}

}  // namespace push

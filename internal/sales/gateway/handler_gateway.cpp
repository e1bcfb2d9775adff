// The gateway routes: hosted checkout, QRIS charges and the notification
// webhook.
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "pkg/jsonx/describe.hpp"

namespace sales {
namespace {

using httpserver::Request;
using httpserver::Response;

// Turns HTTP requests into calls on the gateway service and the results into JSON answers. The two
// order routes make their service call inside Guarded. The webhook decodes its body first and then
// uses the httpresponse guard with its own policy for errors left unanswered. The return URL of a
// checkout is picked here from body and headers, so the service gets one candidate string, which
// may be empty.
std::string TimeText(TimePoint tp) {
  // The default time point stands for no expiry and gets its fixed text before WriteTime sees it.
  if (tp == TimePoint{}) return "0001-01-01T00:00:00Z";
  std::string out;
  jsonx::WriteTime(tp, out);
  // WriteTime writes a JSON string; the quotes are not part of the text.
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') {
    out = out.substr(1, out.size() - 2);
  }
  return out;
}

}  // namespace

boost::json::object ToJSON(const OrderQRISResult& r) {
  boost::json::object o;
  o["order_status"] = r.order_status;
  o["payment_status"] = r.payment_status;
  o["amount"] = r.amount.String();
  // Empty texts are left out, so a client must treat these three keys as optional; expires_at is
  // written every time.
  if (!r.transaction_id.empty()) o["transaction_id"] = r.transaction_id;
  if (!r.qr_url.empty()) o["qr_url"] = r.qr_url;
  if (!r.qr_string.empty()) o["qr_string"] = r.qr_string;
  o["expires_at"] = TimeText(r.expires_at);
  return o;
}

std::string FinishCandidate(const SnapTokenInput& in, std::string_view origin,
                            std::string_view referer) {
  for (const auto* field : {&in.finish_url, &in.callback_url}) {
    if (*field && !TrimBlanks(**field).empty()) return std::string(TrimBlanks(**field));
  }
  origin = TrimBlanks(origin);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  if (!origin.empty()) return std::string(origin) + "/checkout/confirmation";
  referer = TrimBlanks(referer);
  // A relative reference parses too, hence the checks for scheme and host: "/cart" yields nothing.
  // The port is kept, while path, query and fragment are dropped.
  if (auto u = boost::urls::parse_uri_reference(referer);
      u && u->has_scheme() && !u->encoded_host().empty()) {
    return std::string(u->scheme()) + "://" + std::string(u->encoded_host_and_port()) +
           "/checkout/confirmation";
  }
  return "";
}

void gateway::Handler::SnapToken(const Request& req, Response& res) const {
  SnapTokenInput in;
  // A blank body skips decoding and leaves both fields unset, so the headers decide.
  if (!TrimBlanks(req.body).empty() && !Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    const std::string candidate =
        FinishCandidate(in, req.headers.Get("Origin"), req.headers.Get("Referer"));
    const SnapTokenResult r = service_->SnapToken(ContextFrom(req), PathID(req), candidate);
    httpresponse::OK(res, 200, req.request_id, r);
  });
}

void gateway::Handler::OrderQRIS(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    const OrderQRISResult r = service_->OrderQRIS(ContextFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, boost::json::value(ToJSON(r)));
  });
}

void gateway::Handler::MidtransNotification(const Request& req, Response& res) const {
  sales::MidtransNotification n;
  if (!Decode(req, res, n)) return;
  // The webhook answers its own refusals; anything else is the server's fault.
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    const std::string outcome = service_->HandleMidtransNotification(ContextFrom(req), n);
    boost::json::object data;
    data["outcome"] = outcome;
    httpresponse::OK(res, 200, req.request_id, boost::json::value(std::move(data)));
  });
}

}  // namespace sales

/*
 * Connects the payment gateway code of sales to the rest of the server: settings out of the
 * configuration, webhook routes on a group, and the port through which galon charges and polls
 * QRIS payments. A galon call goes from a lambda of the adapter through AsGalonRefusal into the
 * shared sales service, and the sales result is copied field by field into the type declared here
 * in app. Routes and lambdas hold the handler or service by shared_ptr, which keeps it alive for
 * them.
 */
#include "cmd/server/gateway_wiring.hpp"

#include <string>
#include <utility>

#include "internal/galon/errors.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/gateway/handler.hpp"

namespace app {
namespace {

// Runs a call into the payment gateway for galon: a sales value with an
// answer of its own (the gateway switched off, 503 in sales) becomes galon's
// ErrQRISRefused, the database failure under it kept.
template <class F>
auto AsGalonRefusal(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    // A bare throw passes on the same exception object, so its type and text survive for callers
    // that test them.
    if (errors::AnsweredKind(e) == nullptr) throw;
    throw sales::Recast(e, galon::ErrQRISRefused);
  }
}

}  // namespace

sales::MidtransConfig MidtransSettings(const config::Config& cfg) {
  return sales::BuildMidtransConfig(cfg.MidtransServerKey, cfg.MidtransSnapBaseURL,
                                    cfg.MidtransCoreBaseURL, cfg.B2BBaseURL, cfg.PublicAPIBaseURL,
                                    cfg.CORSOrigins);
}

void MountMidtransNotifications(httpserver::Group& g,
                                std::shared_ptr<const sales::gateway::Handler> handler,
                                const std::vector<std::string_view>& paths) {
  for (std::string_view path : paths) {
    g.Post(std::string(path), [handler](httpserver::Request& q, httpserver::Response& r) {
      handler->MidtransNotification(q, r);
    });
  }
}

GalonQRISAdapter GalonQRISOverSales(std::shared_ptr<const sales::gateway::Service> service) {
  // The call context is dropped: the sales calls take only the order reference and the amount.
  auto charge = [service](const CallContext&, const std::string& order_ref,
                          const decimal::Decimal& amount) {
    const sales::QRISResult r =
        AsGalonRefusal([&] { return service->RequestQrisCharge(order_ref, amount); });
    return QRISResult{r.transaction_id, r.qr_url, r.qr_string, r.expires_at};
  };
  auto status = [service](const CallContext&, const std::string& order_ref) {
    const sales::MidtransStatus s =
        AsGalonRefusal([&] { return service->FetchMidtransStatus(order_ref); });
    return QRISStatus{s.action, s.transaction_id};
  };
  return GalonQRISAdapter(std::move(charge), std::move(status));
}

}  // namespace app

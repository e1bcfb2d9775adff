#include "cmd/server/gateway_wiring.hpp"

#include <string>
#include <utility>

#include "internal/sales/gateway/handler.hpp"

namespace app {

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
  auto charge = [service](const CallContext&, const std::string& order_ref,
                          const decimal::Decimal& amount) {
    const sales::QRISResult r = service->RequestQrisCharge(order_ref, amount);
    return QRISResult{r.transaction_id, r.qr_url, r.qr_string, r.expires_at};
  };
  auto status = [service](const CallContext&, const std::string& order_ref) {
    const sales::MidtransStatus s = service->FetchMidtransStatus(order_ref);
    return QRISStatus{s.action, s.transaction_id};
  };
  return GalonQRISAdapter(std::move(charge), std::move(status));
}

}  // namespace app

#pragma once
// The payment gateway as the composition root wires it: the gateway flow's
// gateway settings from the configuration, the notification webhook's
// mounts, and the galon depot's QRIS port over the sales gateway calls.
#include <memory>
#include <string_view>
#include <vector>

#include "cmd/server/business_adapters.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "pkg/config/config.hpp"
#include "pkg/httpserver/router.hpp"

namespace sales::gateway {
class Handler;
class Service;
}  // namespace sales::gateway

namespace app {

// Server key, gateway endpoints, finish and notification URLs and the
// allowed return origins (the finish URL's and CORS_ORIGINS without "*").
sales::MidtransConfig MidtransSettings(const config::Config& cfg);

// POST of the notification webhook at each path on the group, with no
// middleware of its own: the gateway signs what it sends.
void MountMidtransNotifications(httpserver::Group& g,
                                std::shared_ptr<const sales::gateway::Handler> handler,
                                const std::vector<std::string_view>& paths);

// The galon depot's QRIS port: charges and status checks pass through the
// sales service unchanged, errors included.
GalonQRISAdapter GalonQRISOverSales(std::shared_ptr<const sales::gateway::Service> service);

}  // namespace app

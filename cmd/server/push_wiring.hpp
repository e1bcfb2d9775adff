#pragma once
// Push delivery as the composition root builds it: one service over the
// subscriptions table and the HTTPS sender, shared by the cart's new-order
// notice, the order-status notices and the /notifications push routes.
#include <memory>
#include <string_view>

#include "internal/push/handler.hpp"
#include "internal/push/push.hpp"
#include "internal/sales/ports.hpp"
#include "pkg/config/config.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace logger {
class Logger;
}

namespace app {

// The VAPID signer of the configured key pair and contact (VAPID_SUBJECT, or
// "mailto:" and the support address); null when neither key is set. Throws
// a clear error naming the setting for a malformed key, a lone key or a
// contact that is neither mailto: nor https:.
std::shared_ptr<const push::VapidSigner> LoadVapidSigner(const config::Config& cfg);

// The push service with the keys, the endpoint policy and the trust store of
// the configuration. Logs once whether notices go out encrypted and signed.
std::shared_ptr<const push::Service> BuildPush(const config::Config& cfg,
                                               std::shared_ptr<database::Pool> pool,
                                               std::shared_ptr<const logger::Logger> log);

// The order-status notice by the new status: picking to the staff roles,
// shipped and delivered to the user of the order's customer (looked up here,
// in the caller's flow), anything else to nobody. The sends are queued on the
// push sender pool; nothing here can fail the status change.
void NotifyOrderStatus(const push::Service& push, database::DBTX& db,
                       const sales::SalesOrder& order, std::string_view new_status);

// The sales service's status-change hook over NotifyOrderStatus.
sales::StatusChangeHook OrderStatusPushNotifier(std::shared_ptr<const push::Service> push,
                                                std::shared_ptr<database::Pool> pool);

struct PushRouteDeps {
  std::shared_ptr<const push::Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware test_limiter;  // per-user limit of the test notice; skipped when empty
};

// GET /notifications/vapid-key without a token; POST and DELETE
// /notifications/push-subscriptions and POST /notifications/push-test behind
// the token alone.
void MountPush(httpserver::Group& api, const PushRouteDeps& deps);

}  // namespace app

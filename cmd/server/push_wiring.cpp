/*
 * Builds the push notification service from the configuration, mounts its routes and turns order
 * status changes into notices. The signer is loaded first and may be absent, in which case the
 * service still runs but unsigned. A bad key setup or an unreadable certificate file stops the
 * build with an exception. Once running, the hook calls the notifier after a status change and
 * logs standard exceptions instead of passing them on.
 */
#include "cmd/server/push_wiring.hpp"

#include <algorithm>
#include <boost/json/string.hpp>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "internal/partners/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/logger/caught.hpp"

namespace app {

namespace {

const std::vector<std::string>& PickingRoles() {
  static const std::vector<std::string> roles{"admin", "owner", "warehouse", "store_manager"};
  return roles;
}

}  // namespace

std::shared_ptr<const push::VapidSigner> LoadVapidSigner(const config::Config& cfg) {
  // The keys work only as a pair. With neither set there is no signer and the caller gets null;
  // with just one set the configuration is rejected, so a half-finished setup is not mistaken for
  // a wish to send unsigned.
  const bool has_public = !cfg.VAPIDPublicKey.empty();
  const bool has_private = !cfg.VAPIDPrivateKey.empty();
  if (!has_public && !has_private) return nullptr;
  if (has_public != has_private) {
    throw errors::Text("VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY must be set together");
  }
  std::string subject = cfg.VAPIDSubject;
  // A configured subject is used as it stands. Otherwise the support mail is trimmed and prefixed,
  // so " desk " becomes "mailto:desk".
  if (subject.empty()) {
    std::string mail = cfg.SupportEmail;
    const size_t first = mail.find_first_not_of(" \t\r\n");
    const size_t last = mail.find_last_not_of(" \t\r\n");
    // An all-blank value has no first character to keep, and substr would throw out_of_range if
    // given npos as its start.
    mail = first == std::string::npos ? "" : mail.substr(first, last - first + 1);
    subject = "mailto:" + mail;
  }
  return std::make_shared<const push::VapidSigner>(
      push::LoadVapidKeys(cfg.VAPIDPublicKey, cfg.VAPIDPrivateKey), std::move(subject));
}

std::shared_ptr<const push::Service> BuildPush(const config::Config& cfg,
                                               std::shared_ptr<database::Pool> pool,
                                               std::shared_ptr<const logger::Logger> log) {
  push::ServiceOptions options;
  options.policy.allowed_hosts = cfg.PushAllowedHosts;
  options.policy.allow_loopback = cfg.PushAllowLoopback;
  options.policy.fcm_host = cfg.FCMHost;
  options.vapid_public_key = cfg.VAPIDPublicKey;
  // Throws on a broken key setup, before any part of the service has been created.
  options.vapid = LoadVapidSigner(cfg);
  if (log) {
    if (options.vapid) {
      log->Info("push_notices_signed",
                {{"vapid_public_key", boost::json::string(options.vapid->PublicKey())},
                 {"subject", boost::json::string(options.vapid->Subject())}});
    } else {
      // Browser push services refuse notices that are neither encrypted nor signed.
      log->Warn("push_notices_unsigned", {{"detail", "no VAPID key pair"}});
    }
  }
  // Clamped while still 64 bits wide, so a huge setting cannot wrap when narrowed to int: 0
  // becomes 1 and 1000 becomes 256.
  options.sender_threads = static_cast<int>(std::clamp<int64_t>(cfg.PushSenderThreads, 1, 256));
  // Opening the file now makes a wrong path fail at build time and not at the first delivery. An
  // empty setting skips the check.
  if (!cfg.PushCAFile.empty() && !std::ifstream(cfg.PushCAFile).good()) {
    throw std::runtime_error("PUSH_CA_FILE cannot be read");
  }
  // The logger and options are given away here, so all logging and option changes must come before
  // this point.
  return std::make_shared<const push::Service>(
      std::make_shared<push::PgRepository>(std::move(pool)),
      std::make_shared<push::HTTPSender>(push::HTTPSenderOptions{cfg.FCMServerKey, cfg.PushCAFile}),
      std::move(log), std::move(options));
}

// Picking is announced to staff by role; shipped and delivered go to the customer's own user.
// Other statuses send nothing. The links differ too: staff get the distribution page, customers
// their order page.
void NotifyOrderStatus(const push::Service& push, database::DBTX& db,
                       const sales::SalesOrder& order, std::string_view new_status) {
  const std::string status(new_status);
  if (status == "picking") {
    push.SendToRolesLater(PickingRoles(),
                          push::Notice("Proses Pengemasan: " + order.so_number,
                                       "Pesanan " + order.so_number + " siap untuk proses " +
                                           status + ".",
                                       "/distribution/customer-orders/" + std::to_string(order.id)));
    return;
  }
  if (status != "shipped" && status != "delivered") return;
  int64_t user_id = 0;
  try {
    const std::optional<int64_t> user = partners::queries::UserOfCustomer(db, order.customer_id);
    // A customer without a linked user has nobody to notify, which is not an error.
    if (!user) return;
    user_id = *user;
  } catch (const std::exception& e) {
    logger::WarnCaught("order_status_notice_recipient_unread", e);
    return;  // no lookup, no notice
  }
  push.SendToUserLater(user_id, push::Notice("Status Pesanan " + order.so_number,
                                             "Status pesanan Anda kini: " + status + ".",
                                             "/orders/" + std::to_string(order.id)));
}

sales::StatusChangeHook OrderStatusPushNotifier(std::shared_ptr<const push::Service> push,
                                                std::shared_ptr<database::Pool> pool) {
  // The hook owns shares of the service and the pool, so both outlive the function that built it.
  // The previous status is ignored: only the new one decides about a notice.
  return [push = std::move(push), pool = std::move(pool)](
             const sales::Context&, const sales::SalesOrder& order, std::string_view,
             std::string_view new_status) {
    try {
      // The customer lookup runs on the pool, not on the transaction that changed the order.
      NotifyOrderStatus(*push, *pool, order, new_status);
    } catch (const std::exception& e) {
      // The step has committed; a notice never undoes it.
      logger::WarnCaught("order_status_notice_failed", e);
    }
  };
}

void MountPush(httpserver::Group& api, const PushRouteDeps& d) {
  // Without a handler no push route is mounted at all.
  if (!d.handler) return;
  auto h = d.handler;
  using httpserver::Request;
  using httpserver::Response;
  // Two groups share one prefix. The key route gets no authentication from this function, so a
  // browser can fetch the key before login; subscribing, unsubscribing and testing sit behind
  // d.auth.
  auto& open = api.Sub("/notifications");
  open.Get("/vapid-key", [h](Request& q, Response& r) { h->VapidKey(q, r); });
  auto& g = api.Sub("/notifications", {d.auth});
  g.Post("/push-subscriptions", [h](Request& q, Response& r) { h->Subscribe(q, r); });
  g.Delete("/push-subscriptions", [h](Request& q, Response& r) { h->Unsubscribe(q, r); });
  std::vector<httpserver::Middleware> limited;
  // The limiter is optional, and an empty one must not enter the chain, where it would be called
  // like the others. It applies to the test route alone.
  if (d.test_limiter) limited.push_back(d.test_limiter);
  g.Post("/push-test", [h](Request& q, Response& r) { h->TestPush(q, r); }, std::move(limited));
}

}  // namespace app

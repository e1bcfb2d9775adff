#pragma once
// Push notices to the endpoints the front ends registered. Delivery is fire
// and forget on a bounded sender pool: a slow push service holds one of its
// threads for at most six seconds and never the request that caused the
// notice. Every endpoint is checked against the allowed push services when it
// is registered and again before each delivery, and the connection goes to
// the address that was checked. With a VAPID key pair, each body is encrypted
// for its subscription and the request signed (webpush.hpp).
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/push/webpush.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}
namespace logger {
class Logger;
}
namespace httpserver {
class WorkerPool;
}

namespace push {

inline const errors::Kind ErrEndpointRequired{"endpoint is required"};
inline const errors::Kind ErrEndpointNotAllowed{"endpoint is not an allowed push service"};

// The exact JSON of a notice: the body sent to an endpoint, or what the
// encrypted body holds; the four paths are left out when empty.
struct Payload {
  std::string title;
  std::string body;
  std::string icon;
  std::string badge;
  std::string sound;
  std::string url;
};
BOOST_DESCRIBE_STRUCT(Payload, (), (title, body, icon, badge, sound, url))
constexpr auto JSONRules(const Payload*) {
  return std::array{jsonx::OmitEmpty("icon"), jsonx::OmitEmpty("badge"), jsonx::OmitEmpty("sound"),
                    jsonx::OmitEmpty("url")};
}

// The icon, badge and sound every notice of the system carries.
inline constexpr std::string_view kIcon = "/icons/icon-192x192.png";
inline constexpr std::string_view kBadge = "/favicon.svg";
inline constexpr std::string_view kSound = "/sounds/notification.mp3";
// A notice with the usual icon, badge and sound.
Payload Notice(std::string title, std::string body, std::string url);

struct Subscription {
  int64_t id = 0;
  int64_t user_id = 0;
  std::string endpoint;
  std::string p256dh;
  std::string auth;
  std::string device_token;
  std::string app;
  std::string user_agent;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Subscription, (),
                      (id, user_id, endpoint, p256dh, auth, device_token, app, user_agent,
                       created_at, updated_at))
constexpr auto JSONRules(const Subscription*) {
  return std::array{jsonx::OmitEmpty("device_token"), jsonx::OmitEmpty("user_agent")};
}

struct SubscribeKeys {
  std::string p256dh;
  std::string auth;
};
BOOST_DESCRIBE_STRUCT(SubscribeKeys, (), (p256dh, auth))

struct SubscribeInput {
  std::string endpoint;
  SubscribeKeys keys;
  std::string device_token;
  std::string app;
};
BOOST_DESCRIBE_STRUCT(SubscribeInput, (), (endpoint, keys, device_token, app))

// The subscription store; every method runs on the pool.
class Repository {
 public:
  virtual ~Repository() = default;
  // Inserts, or refreshes the user's row of the same endpoint in place; fills
  // id and both times.
  virtual void Save(Subscription& s) = 0;
  virtual void Delete(int64_t user_id, const std::string& endpoint) = 0;
  // Removes the endpoint for every user.
  virtual void DeleteByEndpoint(const std::string& endpoint) = 0;
  // Highest id first.
  virtual std::vector<Subscription> FindByUser(int64_t user_id) = 0;
  // Subscriptions of active users whose role is one of the names, highest id first.
  virtual std::vector<Subscription> FindByRoles(const std::vector<std::string>& roles) = 0;
};

class PgRepository : public Repository {
 public:
  explicit PgRepository(std::shared_ptr<database::DBTX> pool) : pool_(std::move(pool)) {}
  void Save(Subscription& s) override;
  void Delete(int64_t user_id, const std::string& endpoint) override;
  void DeleteByEndpoint(const std::string& endpoint) override;
  std::vector<Subscription> FindByUser(int64_t user_id) override;
  std::vector<Subscription> FindByRoles(const std::vector<std::string>& roles) override;

 private:
  std::shared_ptr<database::DBTX> pool_;
};

// Which endpoints may be reached.
struct EndpointPolicy {
  // Exact host names, or ".suffix" entries that match any host ending so.
  std::vector<std::string> allowed_hosts;
  // Loopback addresses admitted, on any port (tests only).
  bool allow_loopback = false;
  // The FCM host: only its endpoints carry the server key.
  std::string fcm_host;
};

// The addresses (numeric text) of a host name; empty when it does not resolve.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> SystemResolver(const std::string& host);

// An endpoint that passed the check, with the address to connect to.
struct Target {
  std::string host;  // lower case, without brackets
  int port = 443;
  std::string address;  // numeric; empty when the check did not resolve a name
  bool fcm = false;     // https to exactly the FCM host
};

// Whether an address may be reached: loopback only when allowed; private,
// link-local, unspecified, multicast and reserved never. False for text that
// is no address.
bool AddressAllowed(const std::string& address, bool allow_loopback);

// Checks the endpoint: https, no user-info, port 443 (any port for an
// allowed loopback address), a host in the allow-list and no forbidden
// literal address. With a resolver, a name's every address must be allowed;
// a name that does not resolve passes only when require_address is false.
// Throws ErrEndpointNotAllowed.
Target CheckEndpoint(std::string_view url, const EndpointPolicy& policy, const Resolver* resolve,
                     bool require_address);

// What goes to one endpoint: the JSON as it is, or its aes128gcm coding for
// the subscription with the VAPID authorisation.
struct Outgoing {
  std::string body;
  bool encrypted = false;     // Content-Encoding: aes128gcm
  std::string authorization;  // "vapid t=..., k=..."; empty: unsigned
};

// One delivery: POSTs the body to the checked target and gives the answer's
// status; throws on a transport failure or time-out.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual long Deliver(const Target& target, const std::string& endpoint,
                       const Outgoing& out) = 0;
};

struct HTTPSenderOptions {
  std::string fcm_key;  // a secret: sent only to the FCM host over https
  std::string ca_file;  // trust anchors replacing the system store; empty: the system's
};

// A POST over https with a 6-second limit, TTL 120 and high urgency,
// connected to the checked address; redirects are not followed, proxies from
// the environment are not used. A signed body carries its VAPID
// authorisation; only an unsigned one to the FCM host carries the server key.
class HTTPSender : public Sender {
 public:
  explicit HTTPSender(HTTPSenderOptions options) : options_(std::move(options)) {}
  long Deliver(const Target& target, const std::string& endpoint,
               const Outgoing& out) override;

 private:
  HTTPSenderOptions options_;
};

struct ServiceOptions {
  EndpointPolicy policy;
  Resolver resolve;  // SystemResolver when empty
  std::string vapid_public_key;
  // With a key pair, each body is encrypted for its subscription and signed;
  // without, notices go out as plain JSON.
  std::shared_ptr<const VapidSigner> vapid;
  int sender_threads = 16;
  size_t queue_limit = 10000;  // deliveries and sends waiting; more are dropped
};

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<Sender> sender,
          std::shared_ptr<const logger::Logger> log, ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stores the user's endpoint (trimmed; app lower-cased, "erp" when empty).
  // Throws ErrEndpointRequired, ErrEndpointNotAllowed or the store's error.
  Subscription Subscribe(int64_t user_id, const std::string& user_agent, std::string endpoint,
                         std::string p256dh, std::string auth, std::string device_token,
                         std::string app) const;
  void Unsubscribe(int64_t user_id, std::string endpoint) const;

  // Queue one delivery per subscription and answer the number queued, before
  // any has finished. Never throw: a failed lookup is logged and answers 0.
  // An endpoint answered 404 or 410 is removed for every user.
  int SendToUser(int64_t user_id, const Payload& payload) const;
  int SendToRoles(const std::vector<std::string>& roles, const Payload& payload) const;
  // The same as a job of the sender pool, lookup included, for callers that
  // must not wait for the database (a request's after-commit hook).
  void SendToUserLater(int64_t user_id, const Payload& payload) const;
  void SendToRolesLater(const std::vector<std::string>& roles, const Payload& payload) const;

  const std::string& VapidPublicKey() const;

 private:
  struct Core;
  // What a delivery needs of its subscription besides the endpoint.
  struct Keys {
    int64_t id = 0;
    int64_t user_id = 0;
    std::string p256dh;
    std::string auth;
  };
  int Dispatch(const std::vector<Subscription>& subs, const Payload& payload) const;
  // The body and headers of one delivery; throws when it cannot be sent.
  static Outgoing Prepare(const Core& core, const Target& target, const Keys& keys,
                          const std::string& json);

  std::shared_ptr<Core> core_;
  std::unique_ptr<httpserver::WorkerPool> pool_;
};

}  // namespace push

#pragma once
// Push notices to the endpoints the front ends registered. Delivery is fire
// and forget: one task per endpoint, so a slow push service delays only its
// own task and never the request that caused the notice.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/jsonx/rules.hpp"

namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace push {

// The exact body sent to an endpoint; the four paths are left out when empty.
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

struct Subscription {
  int64_t id = 0;
  int64_t user_id = 0;
  std::string endpoint;
};
BOOST_DESCRIBE_STRUCT(Subscription, (), (id, user_id, endpoint))

// The subscription store.
class Repository {
 public:
  virtual ~Repository() = default;
  // Subscriptions of active users whose role is one of the names, highest id first.
  virtual std::vector<Subscription> FindByRoles(const std::vector<std::string>& roles) = 0;
  // Removes the endpoint for every user.
  virtual void DeleteByEndpoint(const std::string& endpoint) = 0;
};

class PgRepository : public Repository {
 public:
  explicit PgRepository(std::shared_ptr<database::DBTX> pool) : pool_(std::move(pool)) {}
  std::vector<Subscription> FindByRoles(const std::vector<std::string>& roles) override;
  void DeleteByEndpoint(const std::string& endpoint) override;

 private:
  std::shared_ptr<database::DBTX> pool_;
};

// One delivery: POSTs the JSON to the endpoint and gives the answer's status;
// throws on a transport failure or time-out.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual long Deliver(const std::string& endpoint, const std::string& json) = 0;
};

// Plain JSON over HTTP(S) with a 6-second limit, TTL 120 and high urgency; an
// FCM endpoint also carries the server key.
class HTTPSender : public Sender {
 public:
  explicit HTTPSender(std::string fcm_key) : fcm_key_(std::move(fcm_key)) {}
  long Deliver(const std::string& endpoint, const std::string& json) override;

 private:
  std::string fcm_key_;
};

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<Sender> sender,
          std::shared_ptr<const logger::Logger> log);

  // Starts one delivery task per subscription of the roles' active users and
  // answers the number started, before any has finished. Never throws: a
  // failed lookup is logged and answers 0. An endpoint answered 404 or 410 is
  // removed.
  int SendToRoles(const std::vector<std::string>& roles, const Payload& payload) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<const logger::Logger> log_;
};

}  // namespace push

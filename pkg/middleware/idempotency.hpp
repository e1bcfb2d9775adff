#pragma once
// The idempotency guard of mutating routes: the first request with an
// Idempotency-Key runs and its answer is stored; a repetition with the same key
// and content gets that answer again without running; the same key with other
// content is refused.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace redis {
class Client;
}
namespace database {
class Pool;
}

namespace middleware {

using UserIDFunc = std::function<int64_t(const httpserver::Request&)>;

struct IdempotencySettings {
  // A guarded mutation must carry a key, and a missing or failing Redis refuses it.
  bool required = false;
  std::chrono::milliseconds ttl = std::chrono::hours(24);
  // Age after which a record still pending may be taken over.
  std::chrono::milliseconds stale = std::chrono::seconds(30);
  // How long a repetition waits for a running request, and how often it looks.
  std::chrono::milliseconds wait = std::chrono::seconds(3);
  std::chrono::milliseconds poll_every = std::chrono::milliseconds(50);
  // The caller's user id, part of the record key; 0 when there is none.
  UserIDFunc user_id;
  // Where the records are kept with the writes (idempotency_records). With
  // it the database decides: a write's record commits in the write's own
  // transaction, a stored answer is replayed only while the database holds
  // its record, and Redis is a claim and a cache that may fail or forget.
  std::shared_ptr<database::Pool> store;
};

using IdempotencyOption = std::function<void(IdempotencySettings&)>;
IdempotencyOption WithRequired(bool required);
// A lifetime below one second keeps the default: Redis cannot store it.
IdempotencyOption WithTTL(std::chrono::milliseconds ttl);
IdempotencyOption WithUserID(UserIDFunc user_id);
IdempotencyOption WithStore(std::shared_ptr<database::Pool> store);
// Stale, wait and poll periods; the defaults suit production.
IdempotencyOption WithTimings(std::chrono::milliseconds stale, std::chrono::milliseconds wait,
                              std::chrono::milliseconds poll_every);

class Idempotency {
 public:
  // Without a client, guarded requests pass unguarded, or answer 503 when required.
  explicit Idempotency(std::shared_ptr<redis::Client> rdb,
                       const std::vector<IdempotencyOption>& options = {});

  void operator()(httpserver::Request& req, httpserver::Response& res,
                  const httpserver::Handler& next) const;
  // The guard as a middleware value; the first of a guarded route's own list.
  httpserver::Middleware Handler() const;

  const IdempotencySettings& Settings() const { return s_; }

 private:
  struct Scope;
  // The guard with the database's records (Settings().store).
  void WithStore(httpserver::Request& req, httpserver::Response& res,
                 const httpserver::Handler& next, const Scope& scope) const;

  std::shared_ptr<redis::Client> rdb_;
  IdempotencySettings s_;
};

// The guard as Handler() hands it to routes. A route table tells its guarded
// routes by this type (Middleware::target<IdempotencyGuard>()).
struct IdempotencyGuard {
  std::shared_ptr<const Idempotency> guard;
  void operator()(httpserver::Request& req, httpserver::Response& res,
                  const httpserver::Handler& next) const {
    (*guard)(req, res, next);
  }
};

// 1 to 255 bytes, each from "!" to "~".
bool ValidIdemKey(std::string_view key);

// Lower-case hex SHA-256 over method, route pattern, user id, the concrete path
// and the whole body, so that the same key sent to another resource (the pay
// route of another invoice) or with another body never replays this answer.
std::string IdemFingerprint(std::string_view method, std::string_view route_pattern,
                            int64_t user_id, std::string_view path, std::string_view body);

// Deletes up to `limit` records older than `age` from idempotency_records,
// oldest first; the number deleted.
int64_t DeleteExpiredIdemRecords(database::Pool& pool, std::chrono::seconds age, int64_t limit);

}  // namespace middleware

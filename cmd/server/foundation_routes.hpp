#pragma once
// The foundation's shared request guards and the upload routes: the per-client
// API and sign-in limiters, the idempotency guard all guarded groups share, the
// uploads handler, GET /uploads/{key} and POST /api/v1/uploads.
#include <memory>

#include "internal/uploads/uploads.hpp"
#include "pkg/config/config.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/middleware/clientip.hpp"
#include "pkg/middleware/idempotency.hpp"

namespace redis {
class Client;
}
namespace logger {
class Logger;
}
namespace storage {
class Store;
}
namespace database {
class Pool;
}

namespace app {

struct FoundationInputs {
  const config::Config* cfg = nullptr;
  std::shared_ptr<redis::Client> redis;   // none without Redis
  // Where idempotency records are kept with the writes; none: in Redis only.
  std::shared_ptr<database::Pool> pool;
  std::shared_ptr<storage::Store> store;  // the upload directory's store
  // The signed-in user's id for idempotency keys; 0 when none.
  middleware::UserIDFunc user_id;
  // The caller that the optional bearer authentication put on the request.
  uploads::CallerFunc caller;
  // Authenticates the file route's `token` query parameter.
  uploads::TokenAuthenticator token_authenticator;
  // Who may read proofs; the bare proof rule (only "proof-" keys private) when empty.
  uploads::ProofAuthorizer proof_authorizer;
};

struct Foundation {
  middleware::ClientIPFunc client_ip;       // shared by the limiters and the activity log
  httpserver::Middleware api_limiter;       // every route under /api/v1
  httpserver::Middleware login_limiter;     // the six unauthenticated account routes
  httpserver::Middleware tracking_limiter;  // POST /sales-tracking/locations/ping
  httpserver::Middleware push_test_limiter;  // POST /notifications/push-test, per user
  httpserver::Middleware idempotency;       // the one guard of every guarded route
  std::shared_ptr<uploads::Handler> uploads;
};

Foundation BuildFoundation(const FoundationInputs& in);

// GET /uploads/{key} in a group of its own whose only middleware is the optional
// bearer authentication; outside the API prefix, so not rate limited.
void MountFileRoute(httpserver::Group& root, const Foundation& f,
                    httpserver::Middleware optional_auth);

// Creates /api/v1 with the API limiter ahead of everything, registers
// POST /api/v1/uploads behind the bearer authentication alone, and returns the
// group for the rest of the route table.
httpserver::Group& MountAPIGroup(httpserver::Group& root, const Foundation& f,
                                 httpserver::Middleware auth);

}  // namespace app

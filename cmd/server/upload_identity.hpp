#pragma once
// What the foundation's guards and the file route need to know of the signed-in
// user: its id for idempotency keys, the caller the optional authentication put
// on the request, and the owner of a token passed in the file route's query.
#include <memory>

#include "internal/uploads/uploads.hpp"
#include "pkg/middleware/idempotency.hpp"

namespace auth {
class Service;
struct User;
}  // namespace auth

namespace app {

// The signed-in user's id, 0 when the request has none.
middleware::UserIDFunc SignedInUserID();
// The signed-in user as the file route's caller, or null.
uploads::CallerFunc SignedInCaller();
// Authenticates a token as bearer authentication does (unknown, expired and
// disabled all throw); the token's id is dropped.
uploads::TokenAuthenticator UploadTokenAuthenticator(std::shared_ptr<const auth::Service> service);
// The file route's view of a user: its id and its permission check.
uploads::CallerPtr CallerOf(std::shared_ptr<const auth::User> user);

}  // namespace app

#pragma once
// The /auth flows and their route group live in internal/auth.
#include "internal/auth/routes/routes.hpp"

namespace app {

using auth::AccountMailer;
using auth::AuthDeps;
using auth::AuthHandlers;
using auth::AuthRouteDeps;
using auth::BuildAuth;
using auth::MountAuth;

}  // namespace app

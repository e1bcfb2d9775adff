#pragma once
// The partners service's hooks over the identity tables, for the composition
// root: a deactivated or deleted customer's login user is deactivated and
// signed out everywhere; a password reset signs the user out everywhere. Both
// run on the transaction of the change that calls them.
#include "internal/partners/service.hpp"

namespace partners {

// Reads the customer's linked user (deleted customers included); none: nothing
// to do. Otherwise sets the user inactive (zero rows changed is logged and
// fails with "not found") and deletes every access token of the user.
CustomerDeactivatedHook DeactivateCustomerUser();
// Deletes every access token of the user.
PasswordResetHook PurgeCustomerTokens();

}  // namespace partners

#pragma once
// Identity adapters for the administration service's ports: the token revoker
// of user administration and the matrix-change hook. Each captures only what
// it needs and keeps no state; both run on their own pool connection.
//
// The other identity adapters live with their ports: the store-scope loader
// (auth::StoreScopeLoader), the sign-in look-ups (auth::UserAccountParts) and the partners
// hooks (partners::DeactivateCustomerUser, partners::PurgeCustomerTokens).
#include <memory>

#include "internal/system/users/service.hpp"

namespace auth {
class Store;
}
namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace app {

// Deletes every access token of the user; a user without tokens is logged
// ("token revocation matched zero rows; ...") and succeeds; a database error
// is thrown.
sysadmin::TokenRevoker RevokeUserTokens(std::shared_ptr<auth::Store> identity,
                                        std::shared_ptr<const logger::Logger> log);

// Rereads every grant and publishes the new role matrix; a failed read is
// logged ("role_matrix_load_failed") and keeps the matrix in force. Reloads are
// serialised, so an older snapshot never replaces a newer one. Run once at
// start and set as the administration service's matrix-change hook.
sysadmin::MatrixChangeHook ReloadRoleMatrix(std::shared_ptr<database::DBTX> db,
                                            std::shared_ptr<const logger::Logger> log);

}  // namespace app

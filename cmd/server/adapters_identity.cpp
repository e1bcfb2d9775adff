/*
 * Makes the two callbacks that administration runs: one deletes a user's tokens, the other reloads
 * the role matrix. Each closure shares ownership of what it uses and its logger, so it stays valid
 * after its maker returns.
 */
#include "cmd/server/adapters_identity.hpp"

#include "internal/auth/matrix.hpp"
#include "internal/auth/repository.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace app {

sysadmin::TokenRevoker RevokeUserTokens(std::shared_ptr<auth::Store> identity,
                                        std::shared_ptr<const logger::Logger> log) {
  return [identity = std::move(identity), log = std::move(log)](int64_t user_id) {
    identity->DeleteTokensByUser(user_id, *log);
  };
}

sysadmin::MatrixChangeHook ReloadRoleMatrix(std::shared_ptr<database::DBTX> db,
                                            std::shared_ptr<const logger::Logger> log) {
  return [db = std::move(db), log = std::move(log)] { auth::ReloadRoleMatrix(*db, *log); };
}

}  // namespace app

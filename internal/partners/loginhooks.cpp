/*
 * Builds the callbacks through which a change to a customer reaches its login user. Each lambda
 * captures nothing and works on the transaction it is passed, so its writes stand or fall with the
 * caller's change.
 */
#include "internal/partners/loginhooks.hpp"

#include <memory>

#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/partners/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace partners {
namespace {

void DeleteTokens(database::DBTX& tx, const logger::Logger& log, int64_t user_id) {
  // A non-owning handle: the repository only lives for this call.
  auth::Repository tokens(std::shared_ptr<database::DBTX>(std::shared_ptr<void>(), &tx));
  tokens.DeleteTokensByUser(user_id, log);
}

}  // namespace

CustomerDeactivatedHook DeactivateCustomerUser() {
  return [](database::DBTX& tx, const logger::Logger& log, int64_t customer_id) {
    auto user_id = queries::GetCustomerUserIDAnyState(tx, customer_id);
    if (!user_id) return;
    // Zero changed rows means the linked id matched no user; throwing here stops before the token
    // deletion and hands the failure to the caller's transaction.
    if (auth::SetUserActive(tx, *user_id, false) == 0) {
      log.Error("user_deactivation_matched_nothing",
                {{"user_id", *user_id}});
      throw errors::Text("not found");
    }
    DeleteTokens(tx, log, *user_id);
  };
}

PasswordResetHook PurgeCustomerTokens() {
  return [](database::DBTX& tx, const logger::Logger& log, int64_t user_id) {
    DeleteTokens(tx, log, user_id);
  };
}

}  // namespace partners

#pragma once
// Password reset by a mailed, one-hour, single-use link to the storefront.
// Hashing goes through a PasswordHasher (the bcrypt pool).
#include <memory>
#include <string>
#include <string_view>

#include "internal/auth/accounts.hpp"
#include "internal/auth/reset/store.hpp"

namespace logger {
class Logger;
}

namespace auth {

class Service;
class Store;
class PasswordHasher;

class ResetService {
 public:
  // `tokens` supplies the identity store; `links` keeps the reset links.
  ResetService(std::shared_ptr<const Service> tokens, std::shared_ptr<ResetStore> links,
               std::shared_ptr<const PasswordHasher> hasher);

  ResetService& WithMail(AccountMail mail);
  // The storefront's base address for reset links; trailing slashes are dropped.
  ResetService& WithStorefrontURL(std::string_view base_url);

  // Silent for unknown addresses; ErrInvalidInput for an empty one.
  void RequestPasswordReset(std::string_view email, const logger::Logger& log) const;
  // Throws ErrInvalidInput (rule texts), ErrInvalidCredentials (unusable token
  // or disabled account) or the failure. Signs the user out everywhere.
  void ResetPassword(std::string_view token, std::string_view password,
                     const logger::Logger& log) const;

 private:
  Store& Identity() const;

  std::shared_ptr<const Service> tokens_;
  std::shared_ptr<ResetStore> links_;
  std::shared_ptr<const PasswordHasher> hasher_;
  AccountMail mail_;
  std::string storefront_url_;
};

}  // namespace auth

#pragma once
// The identity store: accounts and access tokens. Every operation runs its own
// statements on the pool; single-row reads throw ErrNotFound when nothing
// matches and pass every other storage error through unchanged. E-mail
// verification codes and password reset links are their flows' own
// (registration/, reset/).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/token.hpp"

namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace auth {

struct TokenWithUser {
  Token token;
  // Never null in what a store returns; a store may share one user between
  // reads (see the repository's cache).
  std::shared_ptr<const User> user;
  // Whether its last use was stamped with the read.
  bool touched = false;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual User UserByEmail(const std::string& email) = 0;
  virtual User UserByID(int64_t id) = 0;
  // The token row and its user, loaded in full.
  virtual TokenWithUser TokenByHash(const std::string& digest) = 0;
  // The same read for a request at `now`; when the token signs in then (a
  // user's, not expired at `now`, its user active) a store may stamp its last
  // use in the same round trip and set `touched`. Otherwise the caller stamps.
  virtual TokenWithUser TokenForRequest(const std::string& digest, TimePoint now) {
    (void)now;
    return TokenByHash(digest);
  }
  // Writes the new id into the record and returns it.
  virtual int64_t InsertToken(Token& token) = 0;
  virtual void TouchLastUsed(int64_t token_id) = 0;
  // A deletion that matched nothing is logged on `log` and succeeds.
  virtual void DeleteToken(int64_t token_id, const logger::Logger& log) = 0;
  virtual void DeleteTokensByUser(int64_t user_id, const logger::Logger& log) = 0;
  // Moves last_login_at to `now` only when it is empty or over an hour older.
  virtual void UpdateLastLogin(int64_t user_id, TimePoint now) = 0;
  // Given values replace the stored ones; no such user -> ErrNotFound.
  virtual void UpdateProfile(int64_t user_id, const std::optional<std::string>& name,
                             const std::optional<std::string>& email,
                             const std::optional<std::string>& password_hash) = 0;
  // The id of the sales employee with that number.
  virtual int64_t SalesUserIDByEmployeeCode(const std::string& number) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::DBTX> db);

  User UserByEmail(const std::string& email) override;
  User UserByID(int64_t id) override;
  TokenWithUser TokenByHash(const std::string& digest) override;
  TokenWithUser TokenForRequest(const std::string& digest, TimePoint now) override;
  int64_t InsertToken(Token& token) override;
  void TouchLastUsed(int64_t token_id) override;
  void DeleteToken(int64_t token_id, const logger::Logger& log) override;
  void DeleteTokensByUser(int64_t user_id, const logger::Logger& log) override;
  void UpdateLastLogin(int64_t user_id, TimePoint now) override;
  void UpdateProfile(int64_t user_id, const std::optional<std::string>& name,
                     const std::optional<std::string>& email,
                     const std::optional<std::string>& password_hash) override;
  int64_t SalesUserIDByEmployeeCode(const std::string& number) override;

 private:
  // Role, overrides, derived access with the customer flag, a stored "pos",
  // and the warehouse of the first active store.
  User Load(const UserRow& row);
  // TokenByHash one statement at a time, each part failing on its own.
  TokenWithUser TokenByHashInSteps(const std::string& digest);

  std::shared_ptr<database::DBTX> db_;
};

}  // namespace auth

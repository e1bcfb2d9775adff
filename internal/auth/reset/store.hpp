#pragma once
// Password reset's statements: one live link per address, stored as a digest.
#include <memory>
#include <string>

#include "internal/auth/model.hpp"

namespace database {
class DBTX;
}

namespace auth {

class ResetStore {
 public:
  virtual ~ResetStore() = default;
  virtual void UpsertPasswordResetToken(const std::string& email, const std::string& digest) = 0;
  // The user of a reset token issued less than an hour ago: id, name, e-mail,
  // password hash, role and active flag only. ErrNotFound when none.
  virtual User UserByResetToken(const std::string& digest) = 0;
  virtual void DeletePasswordResetToken(const std::string& email) = 0;
};

// Every operation runs its own statement on the handle.
class ResetRepository final : public ResetStore {
 public:
  explicit ResetRepository(std::shared_ptr<database::DBTX> db);
  void UpsertPasswordResetToken(const std::string& email, const std::string& digest) override;
  User UserByResetToken(const std::string& digest) override;
  void DeletePasswordResetToken(const std::string& email) override;

 private:
  std::shared_ptr<database::DBTX> db_;
};

}  // namespace auth

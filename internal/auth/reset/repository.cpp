// The reset links: a digest per address, replaced by each new request.
#include <boost/describe/class.hpp>

#include "internal/auth/errors.hpp"
#include "internal/auth/reset/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace auth {
namespace {

// ON CONFLICT needs a unique constraint on email. The update also resets created_at, so a repeated
// request voids the earlier digest and starts a fresh hour.
constexpr std::string_view kUpsertPasswordResetToken =
    "INSERT INTO password_reset_tokens (email, token, created_at) VALUES ($1, $2, now()) "
    "ON CONFLICT (email) DO UPDATE SET token = EXCLUDED.token, created_at = EXCLUDED.created_at";

// The age check is strict and uses the database clock, as the insert does: a link 59 minutes old
// matches, one of 60 does not. is_active is read but not filtered on, so the caller must check it.
constexpr std::string_view kUserByResetToken =
    "SELECT u.id, u.name, u.email, u.password, u.role, u.is_active FROM users u "
    "JOIN password_reset_tokens t ON t.email = u.email "
    "WHERE t.token = $1 AND t.created_at > now() - interval '1 hour' LIMIT 1";

constexpr std::string_view kDeletePasswordResetToken =
    "DELETE FROM password_reset_tokens WHERE email = $1";

// The user columns kUserByResetToken reads.
struct ResetUserRow {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::string password;
  std::string role;
  bool is_active = false;
};
// Keep these members in step with the SELECT list of kUserByResetToken.
BOOST_DESCRIBE_STRUCT(ResetUserRow, (), (id, name, email, password, role, is_active))

}  // namespace

ResetRepository::ResetRepository(std::shared_ptr<database::DBTX> db) : db_(std::move(db)) {}

void ResetRepository::UpsertPasswordResetToken(const std::string& email,
                                               const std::string& digest) {
  db_->Exec(kUpsertPasswordResetToken, email, digest);
}

User ResetRepository::UserByResetToken(const std::string& digest) {
  auto row = database::ScanFirst<ResetUserRow>(db_->Query(kUserByResetToken, digest));
  if (!row) throw errors::Error(ErrNotFound);
  // Fields the query does not read, such as application_access, keep their defaults, so do not
  // treat this User as a full account.
  User u;
  u.id = row->id;
  u.name = std::move(row->name);
  u.email = std::move(row->email);
  u.password = std::move(row->password);
  u.role = std::move(row->role);
  u.is_active = row->is_active;
  return u;
}

void ResetRepository::DeletePasswordResetToken(const std::string& email) {
  // An address without a link matches no row, which SQL does not treat as an error.
  db_->Exec(kDeletePasswordResetToken, email);
}

}  // namespace auth

/*
 * Turns a missing row or a caught exception into the error kinds of the administration features,
 * so callers of the user read never get an empty result.
 */
#include "internal/system/storage.hpp"

#include "internal/auth/queries.hpp"
#include "internal/system/errors.hpp"
#include "pkg/database/database.hpp"

namespace sysadmin {

void ThrowNotFound() { throw errors::Error(ErrNotFound); }

void ThrowAs(const errors::Kind& kind, const std::exception& cause) {
  throw errors::Error(&kind, kind.text, errors::Capture(cause));
}

auth::User UserOrNotFound(database::DBTX& db, int64_t id) {
  auto row = auth::GetUserByID(db, id);
  if (!row) ThrowNotFound();
  return auth::UserFromRow(*row);
}

}  // namespace sysadmin

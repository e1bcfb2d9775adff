#pragma once
// What the repositories of the administration features share: the not-found
// and error-kind throws, and the user read that users and store members both
// start from.
#include <cstdint>
#include <exception>

#include "internal/auth/model.hpp"
#include "pkg/errors/errors.hpp"

namespace database {
class DBTX;
}

namespace sysadmin {

[[noreturn]] void ThrowNotFound();
// The kind's text, with the cause kept.
[[noreturn]] void ThrowAs(const errors::Kind& kind, const std::exception& cause);
// The stored record (application access empty); no row -> ErrNotFound.
auth::User UserOrNotFound(database::DBTX& db, int64_t id);

}  // namespace sysadmin

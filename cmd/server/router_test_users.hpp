#pragma once
// Users the in-process router tests act as, made straight in the database.
// Their password hash matches no password: the tests sign them in with
// tokens, never through the login route.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"

namespace app {

// An active user of `role`; `permissions` (a JSON object) overrides the
// role's grants; the name is the email unless given.
inline int64_t TestUser(database::DBTX& db, const std::string& email, const std::string& role,
                        std::optional<std::string> permissions = std::nullopt,
                        std::string name = {}) {
  if (name.empty()) name = email;
  return auth::CreateUser(
             db, {std::move(name), email, "$2b$10$notarealhash", role, std::move(permissions), true})
      .id;
}

// A driver: an employee whose application is the driver app.
inline int64_t TestDriver(database::DBTX& db, const std::string& name) {
  return db
      .QueryRow("INSERT INTO users (name, email, password, role, application_access) "
                "VALUES ($1, $2, 'x', 'employee', 'driver') RETURNING id",
                name, name + "@drivers.test")
      .Int64(0);
}

}  // namespace app

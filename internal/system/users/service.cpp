// User administration: store scope, the role hierarchy, self changes and the
// last active administrator.
#include <algorithm>
#include <stdexcept>

#include "internal/auth/password.hpp"
#include "internal/auth/passwords.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/text.hpp"
#include "internal/system/users/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {
namespace {

// Applies the rules for reading, creating, changing and deleting users on top of UserStore. The
// mutating methods first run their checks without a transaction, then open one and write. Changes
// that could take an administrator away repeat the last-administrator test after LockAdminChanges,
// on a freshly read row, because the earlier count may be stale by then. Refusals are thrown as
// errors::Error, and a throw before Commit rolls the transaction back.
inline const errors::Kind ErrNameRequired{"name is required"};
inline const errors::Kind ErrEmailRequired{"email is required"};
inline const errors::Kind ErrPasswordWeak{"password is too common or too simple to be allowed",
                                          {400, httpresponse::kValidationError}};

void ValidateUserInput(const UserInput& in) {
  if (IsBlank(in.name)) throw errors::Error(ErrNameRequired);
  if (IsBlank(in.email)) throw errors::Error(ErrEmailRequired);
  if (!auth::ValidEmail(in.email)) throw errors::Error(ErrInvalidEmail);
  if (in.role.empty()) throw errors::Error(ErrInvalidRole);
  // An empty password passes here; CreateUser refuses it later, after the role and permission
  // checks. The length is counted in bytes, so one accented letter in UTF-8 counts as two.
  if (!in.password.empty() && in.password.size() < auth::kMinPasswordBytes) {
    throw errors::Error(ErrPasswordTooShort);
  }
}

// Length and strength; an empty password is too short.
std::string HashNewPassword(const std::string& password) {
  // Length goes first, so a short password is reported as too short even when it is also a common
  // one.
  if (password.size() < auth::kMinPasswordBytes) throw errors::Error(ErrPasswordTooShort);
  if (auth::WeakPassword(password)) throw errors::Error(ErrPasswordWeak);
  return auth::HashPassword(password);
}

// Another account holds the address (byte for byte); a failed look-up other
// than "not found" is passed on.
bool EmailTaken(UserStore& store, const std::string& email) {
  try {
    store.UserByEmail(email);
    return true;
  } catch (const std::exception& e) {
    // Only "not found" proves the address free. Treating a lost connection the same way would let
    // a duplicate through this check.
    if (errors::Is(e, ErrNotFound)) return false;
    throw;
  }
}

bool IsActiveAdmin(const auth::User& u) { return u.is_active && u.role == auth::kRoleAdmin; }

// Whether the change takes an active administrator away.
bool Demotes(const auth::User& target, const UserInput& in) {
  // An inactive administrator is not in the count, so no change to one can lower it.
  if (!IsActiveAdmin(target)) return false;
  // An empty role means "unchanged". For an active administrator {"role":"owner"} demotes, since
  // owners are not counted, while {"is_active":true} alone does not.
  bool role_away = !in.role.empty() && in.role != auth::kRoleAdmin;
  bool deactivates = in.is_active.has_value() && !*in.is_active;
  return role_away || deactivates;
}

// Stored accesses that belong to the account rather than to its role: drivers
// and till users keep them while their role stays the same.
bool AccountAccess(const std::optional<std::string>& stored) {
  // An absent stored value compares unequal to both, so a true result also guarantees that the
  // optional holds a value.
  return stored == std::optional<std::string>("driver") ||
         stored == std::optional<std::string>(auth::kAppPOS);
}

}  // namespace

UserService::UserService(std::shared_ptr<UserStore> store, UserHooks hooks)
    : store_(std::move(store)),
      token_revoker_(std::move(hooks.revoke_tokens)),
      on_matrix_change_(std::move(hooks.on_matrix_change)) {
  // The members are tested because the parameters have been moved from. An empty std::function
  // would otherwise throw only when first called, after a change was already committed.
  if (!token_revoker_ || !on_matrix_change_) {
    throw std::invalid_argument("users: the token revoker and the matrix hook are required");
  }
}

void UserService::RequireUserInScope(const Actor& actor, int64_t user_id) const {
  // No store list means the actor is not limited to stores. Outside the scope the answer is "not
  // found", the same as for an id that does not exist.
  if (!actor.stores) return;
  if (!store_->UserInStores(user_id, *actor.stores)) throw errors::Error(ErrNotFound);
}

void UserService::RevokeTokens(int64_t user_id) const {
  token_revoker_(user_id);
}

UserPage UserService::ListUsers(const Actor& actor, int64_t page, int64_t per_page,
                            const UserFilter& filter) const {
  std::optional<UserListScope> scope;
  if (actor.stores) {
    UserListScope s;
    s.store_ids = *actor.stores;
    if (actor.user) {
      // Without a user, or without a row for its role, the role list stays empty and the scope
      // still applies.
      if (const auto* row = AssignableRoles(actor.user->role)) s.roles = *row;
    }
    s.acting_user_id = actor.UserID();
    scope = std::move(s);
  }
  return store_->ListUsers(page, per_page, filter, scope);
}

auth::User UserService::UserByID(const Actor& actor, int64_t id) const {
  RequireUserInScope(actor, id);
  return store_->UserByID(id);
}

auth::User UserService::CreateUser(const Actor& actor, const UserInput& in) const {
  ValidateUserInput(in);
  if (!RoleValid(in.role)) throw errors::Error(ErrInvalidRole);
  GuardAssignableRole(actor, in.role);
  GuardPermissionsGrant(actor, in.permissions);
  RejectUnknownPermissions(in.permissions);
  // Catches the empty password that ValidateUserInput lets through.
  if (in.password.empty()) throw errors::Error(ErrPasswordTooShort);
  if (auth::WeakPassword(in.password)) throw errors::Error(ErrPasswordWeak);
  if (EmailTaken(*store_, in.email)) throw errors::Error(ErrEmailRegistered);

  auth::CreateUserParams p;
  p.name = in.name;
  p.email = in.email;
  p.password_hash = auth::HashPassword(in.password);
  p.role = in.role;
  p.permissions = auth::PermissionsJSON(in.permissions);
  p.is_active = in.is_active.value_or(true);
  std::string access = auth::DeriveApplicationAccess(in.role, false);

  // The memberships of a scoped creator commit with the user: a user that its
  // creator could not see again is never left behind.
  auto tx = store_->Begin();
  auth::User created = store_->CreateUser(*tx, p, access, actor.Log());
  if (actor.stores) {
    // The membership must run on tx: on the pool it could not see the uncommitted user row.
    for (int64_t store_id : *actor.stores) store_->AddStoreUser(store_id, created.id, tx.get());
  }
  tx->Commit();
  return created;
}

auth::User UserService::UpdateUser(const Actor& actor, int64_t id, const UserInput& in) const {
  RequireUserInScope(actor, id);
  auth::User target = store_->UserByID(id);

  bool given = !in.name.empty() || !in.email.empty() || !in.role.empty() || !in.password.empty() ||
               in.is_active.has_value() || in.permissions.has_value();
  if (!given) throw errors::Error(ErrNothingToUpdate);
  // Naming the role or the active flag is enough to be refused on one's own account, even when the
  // value would not change.
  if (target.id == actor.UserID() && (!in.role.empty() || in.is_active.has_value())) {
    throw errors::Error(ErrChangeSelf);
  }
  GuardAssignableRole(actor, in.role);
  GuardPermissionsGrant(actor, in.permissions);
  RejectUnknownPermissions(in.permissions);
  // Both roles are guarded, the new one above and the one held now. Otherwise an actor could edit
  // an account of a role it may not assign by leaving the role out.
  GuardAssignableRole(actor, target.role);

  auth::User next = target;
  if (!in.name.empty()) next.name = in.name;
  if (!in.email.empty()) next.email = in.email;
  if (!in.role.empty()) next.role = in.role;
  // The merged record is checked, so a stored role or e-mail that is no longer valid blocks even a
  // name change until a valid one is sent.
  if (!RoleValid(next.role)) throw errors::Error(ErrInvalidRole);
  if (!auth::ValidEmail(next.email)) throw errors::Error(ErrInvalidEmail);
  // The account's own address is skipped, since the look-up would find this very account and
  // report it as taken.
  if (!in.email.empty() && in.email != target.email && EmailTaken(*store_, in.email)) {
    throw errors::Error(ErrEmailRegistered);
  }
  // The target is itself in the count, so 1 means it is the last. This early answer can be
  // outdated; the test under the lock decides.
  if (Demotes(target, in) && store_->CountActiveAdmins() <= 1) throw errors::Error(ErrLastAdmin);

  auth::UpdateUserParams p;
  p.id = id;
  p.name = next.name;
  p.email = next.email;
  p.role = next.role;
  if (in.permissions) p.permissions = auth::PermissionsJSON(in.permissions);
  p.is_active = in.is_active.value_or(target.is_active);
  // Hashing happens before Begin, so the administrator lock is not held meanwhile. The hash stays
  // unset without a new password, which later decides whether tokens are revoked.
  if (!in.password.empty()) p.password_hash = HashNewPassword(in.password);

  auth::User updated;
  {
    auto tx = store_->Begin();
    // The count and the write are serialised with every other change that
    // could take an administrator away, and judged on the row as it is now.
    store_->LockAdminChanges(*tx);
    auth::User current = store_->UserByID(id, tx.get());
    if (Demotes(current, in) && store_->CountActiveAdmins(tx.get()) <= 1) {
      throw errors::Error(ErrLastAdmin);
    }
    std::string access = auth::DeriveApplicationAccess(next.role, false);
    if (next.role == current.role) {
      // Read separately because UserByID leaves the access empty. An employee stored as "driver"
      // keeps it through a rename, while a "pos" user moved from sales to gm gets the derived
      // "erp".
      auto stored = store_->StoredApplicationAccess(id, tx.get());
      if (AccountAccess(stored)) access = *stored;
    }
    updated = store_->UpdateUser(*tx, p, access, actor.Log());
    tx->Commit();
  }

  // Sessions end with a new password only. A deactivated account keeps its
  // tokens: authentication refuses it with ACCOUNT_DISABLED, which tells the
  // user why, and reactivation gives the same sessions back.
  if (p.password_hash) RevokeTokens(id);
  return updated;
}

void UserService::DeleteUser(const Actor& actor, int64_t id) const {
  if (id == actor.UserID()) throw errors::Error(ErrDeleteSelf);
  RequireUserInScope(actor, id);
  auth::User target = store_->UserByID(id);
  GuardAssignableRole(actor, target.role);
  if (IsActiveAdmin(target) && store_->CountActiveAdmins() <= 1) throw errors::Error(ErrLastAdmin);

  auto tx = store_->Begin();
  store_->LockAdminChanges(*tx);
  auth::User current = store_->UserByID(id, tx.get());
  // Of two requests that both passed the early test, the second to get the lock sees the first
  // one's result here and is refused.
  if (IsActiveAdmin(current) && store_->CountActiveAdmins(tx.get()) <= 1) {
    throw errors::Error(ErrLastAdmin);
  }
  store_->DeleteUser(*tx, id);
  tx->Commit();
}

auth::User UserService::ToggleUserActive(const Actor& actor, int64_t id) const {
  if (id == actor.UserID()) throw errors::Error(ErrChangeSelf);
  RequireUserInScope(actor, id);
  auth::User target = store_->UserByID(id);
  GuardAssignableRole(actor, target.role);
  if (IsActiveAdmin(target) && store_->CountActiveAdmins() < 2) throw errors::Error(ErrLastAdmin);

  bool now_active = false;
  {
    auto tx = store_->Begin();
    store_->LockAdminChanges(*tx);
    auth::User current = store_->UserByID(id, tx.get());
    if (IsActiveAdmin(current) && store_->CountActiveAdmins(tx.get()) < 2) {
      throw errors::Error(ErrLastAdmin);
    }
    // Flips the row read under the lock, not the earlier copy, so two toggles in a row cancel out
    // instead of both writing the same value.
    now_active = !current.is_active;
    store_->SetUserActive(id, now_active, actor.Log(), tx.get());
    tx->Commit();
  }
  return store_->UserByID(id);
}

}  // namespace sysadmin

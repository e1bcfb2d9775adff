#pragma once
// Error values of the administration package, compared by identity. Operations
// throw them bare or wrapped; RespondError maps them to answers in one place.
#include "internal/auth/errors.hpp"
#include "pkg/errors/errors.hpp"

namespace sysadmin {

// The identity package's not-found: one value for users, roles, stores and
// memberships, so a wrapped lookup failure from either package maps the same.
inline const errors::Kind& ErrNotFound = auth::ErrNotFound;
inline const errors::Kind ErrInUse{"in use"};
inline const errors::Kind ErrConflict{"conflict"};
inline const errors::Kind ErrRoleExists{"role already exists"};
inline const errors::Kind ErrEmailRegistered{"email already registered"};
inline const errors::Kind ErrDeleteSelf{"you cannot delete your own account"};
inline const errors::Kind ErrChangeSelf{"you cannot change your own role or active status"};
inline const errors::Kind ErrLastAdmin{"cannot demote, deactivate or delete the last active admin"};
inline const errors::Kind ErrRoleNotAssignable{"you may not assign that role"};
inline const errors::Kind ErrLastMembership{
    "cannot remove the user's last store membership: only platform-wide staff may leave a user "
    "without a store"};
inline const errors::Kind ErrLastStoreOfMember{
    "cannot delete the last store of one of its members: only platform-wide staff may leave a user "
    "without a store"};
inline const errors::Kind ErrStoreOutOfScope{"store is outside your outlet scope"};
inline const errors::Kind ErrPermissionRequired{"permission is required"};
inline const errors::Kind ErrUnknownPermission{"unknown permission"};
inline const errors::Kind ErrInvalidRole{"invalid role"};
inline const errors::Kind ErrInvalidEmail{"invalid email"};
inline const errors::Kind ErrPasswordTooShort{"password must be at least 8 characters"};
inline const errors::Kind ErrRoleNameRequired{"role name is required"};
inline const errors::Kind ErrBuiltinRole{"builtin role"};
inline const errors::Kind ErrInvalidRoleName{"invalid role name"};
inline const errors::Kind ErrNothingToUpdate{"nothing to update"};

}  // namespace sysadmin

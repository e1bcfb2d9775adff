/*
 * Defines the failures that user, role, store and permission operations report, each as one
 * program-wide object. They are inline so that every translation unit sees the same object; a
 * plain const would give each its own copy, and a comparison by identity would miss. A kind
 * without a fixed message is answered with the error's own text, so that text is read by callers
 * of the API. RespondError in handler.cpp names statuses of its own for these kinds, so a changed
 * status has to be changed there too.
 */
#pragma once
// Error values of the administration package, compared by identity. Operations
// throw them bare or wrapped; each carries its answer (status, code, fixed
// message or the error's own text).
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace sysadmin {

// Users, roles, stores and memberships that are not there; the identity
// package has a not-found of its own, answered where it is thrown.
inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
// Shares its text with ErrStoreInUse; only identity tells the two apart.
inline const errors::Kind ErrInUse{"in use", {409, httpresponse::kConflict}};
// A store (or its warehouse) that records still refer to.
inline const errors::Kind ErrStoreInUse{
    "in use",
    {409, httpresponse::kConflict,
     "Toko tidak dapat dihapus karena sudah memiliki riwayat transaksi (pesanan penjualan/kasir). "
     "Silakan nonaktifkan toko melalui tombol Edit."}};
inline const errors::Kind ErrConflict{"conflict", {409, httpresponse::kConflict}};
inline const errors::Kind ErrRoleExists{"role already exists", {409, httpresponse::kConflict}};
// The fixed message differs from the error text only in its capital letter.
inline const errors::Kind ErrEmailRegistered{
    "email already registered", {409, httpresponse::kConflict, "Email already registered"}};
// A 403, like the next two: the request is well formed but this caller may not make this change.
inline const errors::Kind ErrDeleteSelf{"you cannot delete your own account",
                                        {403, httpresponse::kForbidden}};
inline const errors::Kind ErrChangeSelf{"you cannot change your own role or active status",
                                        {403, httpresponse::kForbidden}};
inline const errors::Kind ErrLastAdmin{"cannot demote, deactivate or delete the last active admin",
                                       {403, httpresponse::kForbidden}};
inline const errors::Kind ErrRoleNotAssignable{"you may not assign that role",
                                               {403, httpresponse::kForbidden}};
// A conflict rather than a 403, although the text names who may do it.
inline const errors::Kind ErrLastMembership{
    "cannot remove the user's last store membership: only platform-wide staff may leave a user "
    "without a store",
    {409, httpresponse::kConflict}};
inline const errors::Kind ErrLastStoreOfMember{
    "cannot delete the last store of one of its members: only platform-wide staff may leave a user "
    "without a store",
    {409, httpresponse::kConflict}};
inline const errors::Kind ErrStoreOutOfScope{"store is outside your outlet scope",
                                             {403, httpresponse::kForbidden}};
// The two permission kinds answer 400, whereas the invalid values further down answer 422 under
// the same code.
inline const errors::Kind ErrPermissionRequired{"permission is required",
                                                {400, httpresponse::kValidationError}};
inline const errors::Kind ErrUnknownPermission{"unknown permission",
                                               {400, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidRole{"invalid role", {422, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidEmail{"invalid email", {422, httpresponse::kValidationError}};
inline const errors::Kind ErrPasswordTooShort{"password must be at least 8 characters",
                                              {422, httpresponse::kValidationError}};
inline const errors::Kind ErrRoleNameRequired{"role name is required",
                                              {422, httpresponse::kValidationError}};
inline const errors::Kind ErrBuiltinRole{"builtin role", {422, httpresponse::kValidationError}};
inline const errors::Kind ErrInvalidRoleName{"invalid role name",
                                             {422, httpresponse::kValidationError}};
inline const errors::Kind ErrNothingToUpdate{"nothing to update",
                                             {422, httpresponse::kValidationError}};

}  // namespace sysadmin

/*
 * Decides which stores a user may act in and carries that decision on the request. LoadStoreScope
 * derives the ids from role and memberships, NewStoreScope puts them in the order the checks rely
 * on, and WithStoreScope attaches the result for StoreScopeFrom to read. Throughout, nullopt means
 * no restriction and an empty list means no store, so the two must not be merged.
 */
#include "internal/auth/scope.hpp"

#include <algorithm>

#include "internal/auth/model.hpp"
#include "internal/auth/storequeries.hpp"

namespace auth {
namespace {

// Only its address matters, as a request key that no other file can name.
const char kScopeKey = 0;

}  // namespace

bool StoreScope::Allows(std::optional<int64_t> store_id) const {
  if (PlatformWide()) return true;
  // A missing store id is refused under a restriction.
  return store_id.has_value() && AllowsID(*store_id);
}

bool StoreScope::AllowsID(int64_t store_id) const {
  if (PlatformWide()) return true;
  // Needs ascending ids, which NewStoreScope ensures.
  return std::binary_search(ids_->begin(), ids_->end(), store_id);
}

StoreScope::Binding StoreScope::ResolveStoreBinding(std::optional<int64_t> requested) const {
  if (PlatformWide()) return {requested, true};
  if (!requested) {
    // With {4} the choice is clear; with {4, 9} or an empty list the binding fails.
    if (ids_->size() == 1) return {ids_->front(), true};
    return {std::nullopt, false};
  }
  if (AllowsID(*requested)) return {requested, true};
  return {std::nullopt, false};
}

StoreScope NewStoreScope(std::optional<std::vector<int64_t>> ids) {
  StoreScope s;
  if (ids) {
    // unique removes only adjacent duplicates, so sorting comes first: {7, 3, 7} becomes {3, 7}.
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  s.ids_ = std::move(ids);
  return s;
}

void WithStoreScope(httpserver::Request& req, StoreScope scope) {
  req.SetValue(&kScopeKey, std::make_shared<StoreScope>(std::move(scope)));
}

const StoreScope& StoreScopeFrom(const httpserver::Request& req) {
  // Static, so the returned reference stays valid after the call.
  static const StoreScope kPlatformWide;
  auto* s = req.Value<StoreScope>(&kScopeKey);
  return s ? *s : kPlatformWide;
}

bool HasStoreScope(const httpserver::Request& req) {
  return req.Value<StoreScope>(&kScopeKey) != nullptr;
}

std::optional<std::vector<int64_t>> LoadStoreScope(database::DBTX& db, const User& user) {
  if (IsAdminRole(user.role)) return std::nullopt;
  std::vector<StoreMembership> memberships;
  // Memberships already loaded on the user, even an empty list, save the query.
  if (user.store_memberships) {
    for (const auto& [id, active] : *user.store_memberships) memberships.push_back({id, active});
  } else {
    memberships = StoreMembershipsForUser(db, user.id);
  }
  // Tested before filtering: no memberships gives nullopt, while only inactive ones give an empty
  // list below.
  if (memberships.empty()) return std::nullopt;
  std::vector<int64_t> active;
  for (const auto& m : memberships) {
    if (m.is_active) active.push_back(m.store_id);
  }
  return active;
}

ScopeLoader StoreScopeLoader(std::shared_ptr<database::DBTX> db) {
  return [db = std::move(db)](const User& user) { return LoadStoreScope(*db, user); };
}

}  // namespace auth

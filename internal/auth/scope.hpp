#pragma once
// Store scope: the stores a user acts in. No list means platform-wide; a list,
// possibly empty, restricts the user to exactly those stores.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace database {
class DBTX;
}

namespace auth {

struct User;

class StoreScope {
 public:
  // Platform-wide.
  StoreScope() = default;

  bool PlatformWide() const { return !ids_.has_value(); }
  // Platform-wide, or the id is given and in the list.
  bool Allows(std::optional<int64_t> store_id) const;
  bool AllowsID(int64_t store_id) const;

  struct Binding {
    std::optional<int64_t> store_id;
    bool ok = false;
  };
  // The store a new record is bound to: the request as given when platform-wide;
  // the only store when nothing is requested; the requested store when allowed.
  Binding ResolveStoreBinding(std::optional<int64_t> requested) const;

  // Ascending ids; nullopt when platform-wide.
  const std::optional<std::vector<int64_t>>& StoreIDs() const { return ids_; }

 private:
  friend StoreScope NewStoreScope(std::optional<std::vector<int64_t>> ids);
  std::optional<std::vector<int64_t>> ids_;
};

// Sorts and de-duplicates the list. An empty list stays an empty restriction:
// it allows no store at all.
StoreScope NewStoreScope(std::optional<std::vector<int64_t>> ids);

void WithStoreScope(httpserver::Request& req, StoreScope scope);
// The request's scope; platform-wide when none was loaded.
const StoreScope& StoreScopeFrom(const httpserver::Request& req);
bool HasStoreScope(const httpserver::Request& req);

// The store ids of a user (nullopt = platform-wide); throws on failure.
using ScopeLoader = std::function<std::optional<std::vector<int64_t>>(const User& user)>;

// The scope rule over the store tables: administrators and owners are
// platform-wide; a user without any membership is platform-wide; otherwise the
// active stores of the user's memberships, which is empty when every one of
// them is inactive (deactivating a store never widens what its staff see).
std::optional<std::vector<int64_t>> LoadStoreScope(database::DBTX& db, const User& user);
ScopeLoader StoreScopeLoader(std::shared_ptr<database::DBTX> db);

}  // namespace auth

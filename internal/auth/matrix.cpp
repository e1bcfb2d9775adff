/*
 * Decides which permission codes a grant covers and keeps the grants of the roles in memory.
 * ReloadRoleMatrix reads the table into a fresh map and publishes it through an atomic shared
 * pointer, from which readers take their own reference without waiting for a reload. GlobMatch
 * tests one code against one pattern, while ExpandGlobs lists the catalogue keys behind a pattern
 * through a range lookup; the two must agree on what a pattern covers.
 */
#include "internal/auth/matrix.hpp"

#include <boost/describe/class.hpp>

#include <atomic>
#include <mutex>

#include "internal/auth/catalog.hpp"
#include "internal/auth/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/fiber/fiber.hpp"

namespace auth {
namespace {

constexpr std::string_view kSelectRolePermissions =
    "SELECT role, permission FROM role_permissions ORDER BY role, permission";
struct RoleGrant {
  std::string role;
  std::string permission;
};
BOOST_DESCRIBE_STRUCT(RoleGrant, (), (role, permission))

// Readers take the reference once per check; a published map is never changed.
std::atomic<std::shared_ptr<const RoleMatrix>>& MatrixRef() {
  // Starts out null, which is how readers see that nothing has been published yet.
  static std::atomic<std::shared_ptr<const RoleMatrix>> ref;
  return ref;
}

// Held across the load: a coroutine waits for it without holding its thread.
fiber::Mutex& ReloadMutex() {
  static fiber::Mutex mu;
  return mu;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view code) {
  if (pattern == code) return true;
  if (pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.ends_with(".*")) {
    std::string_view prefix = pattern.substr(0, pattern.size() - 2);
    // For "orders.*" the prefix is "orders": "orders.read" matches, but "orders" and
    // "orders2.read" do not. The length test comes first and keeps the index in range.
    return code.size() > prefix.size() && code.starts_with(prefix) && code[prefix.size()] == '.';
  }
  return false;
}

bool MatchesAnyGlob(const Grants& grants, std::string_view code) {
  for (const auto& g : grants) {
    if (GlobMatch(g, code)) return true;
  }
  return false;
}

std::pair<CatalogKeySet::const_iterator, CatalogKeySet::const_iterator> KeysUnder(
    std::string_view pattern) {
  const CatalogKeySet& keys = CatalogKeys();
  if (pattern == "*") return {keys.begin(), keys.end()};
  // A plain key gives an empty range; ExpandGlobs adds the key itself.
  if (pattern.size() < 2 || !pattern.ends_with(".*")) return {keys.end(), keys.end()};
  // The keys that start with "<prefix>." sort from it up to "<prefix>/".
  std::string from(pattern.substr(0, pattern.size() - 1));
  std::string to = from;
  to.back() = '.' + 1;
  // For "orders.*" the range runs from "orders." up to but excluding "orders/", so "orders.read"
  // is inside and "orders2.read" sorts after it.
  return {keys.lower_bound(from), keys.lower_bound(to)};
}

std::set<std::string> ExpandGlobs(const Grants& grants) {
  std::set<std::string> out;
  for (const auto& g : grants) {
    // Inserted even when the catalogue does not know it, so patterns and unlisted codes survive.
    // The set absorbs overlaps between grants.
    out.insert(g);
    auto [first, last] = KeysUnder(g);
    out.insert(first, last);
  }
  return out;
}

void SetRoleMatrix(RoleMatrix matrix) {
  MatrixRef().store(std::make_shared<const RoleMatrix>(std::move(matrix)));
}

std::shared_ptr<const RoleMatrix> CurrentRoleMatrix() { return MatrixRef().load(); }

Grants GlobsFor(std::string_view role) {
  // The local reference keeps this matrix alive until the grants are copied out, even if a new one
  // is published meanwhile.
  auto m = CurrentRoleMatrix();
  if (!m) return {};
  auto it = m->find(role);
  if (it == m->end()) return {};
  return it->second;
}

std::set<std::string> EffectiveRoleSet(std::string_view role, const Grants& grants, bool present) {
  std::set<std::string> out = present ? ExpandGlobs(grants) : std::set<std::string>{};
  // Added even when no grants are present, and as the bare pattern, not expanded into keys.
  if (IsAdminRole(role)) out.insert("*");
  return out;
}

RoleMatrix LoadRoleMatrix(database::DBTX& db) {
  RoleMatrix m;
  for (RoleGrant& g : database::ScanAll<RoleGrant>(db.Query(kSelectRolePermissions))) {
    // The first row of a role creates its entry, so a role without rows has none. The query's
    // order carries over into each list.
    m[std::move(g.role)].push_back(std::move(g.permission));
  }
  return m;
}

bool ReloadRoleMatrix(database::DBTX& db, const logger::Logger& log) {
  // Taken before the read, not just before the publish, so that reading and publishing form one
  // step.
  std::lock_guard lock(ReloadMutex());
  try {
    // The load finishes before anything is published, so a throw halfway leaves the previous
    // matrix in place.
    SetRoleMatrix(LoadRoleMatrix(db));
    return true;
  } catch (const std::exception& e) {
    log.Error("role_matrix_load_failed", {{"err", e.what()}});
    return false;
  }
}

}  // namespace auth

#pragma once
// Permission patterns and the role matrix: the grants of every role, held in
// memory behind one reference that is replaced whole and never edited in place.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace auth {

using Grants = std::vector<std::string>;
using RoleMatrix = std::map<std::string, Grants, std::less<>>;

// Whether a grant or override key covers a code: equality, "*", or "prefix.*"
// covering codes that continue the prefix after a dot. Case-sensitive.
bool GlobMatch(std::string_view pattern, std::string_view code);
bool MatchesAnyGlob(const Grants& grants, std::string_view code);

// The catalogue keys a pattern covers besides itself (GlobMatch), as a range
// of the ordered catalogue: every key for "*", the keys that continue
// "<prefix>." for "<prefix>.*", and none for a plain key, which covers only
// itself. A lookup, not a scan: profile reads expand every grant of a role.
using CatalogKeySet = std::set<std::string, std::less<>>;
std::pair<CatalogKeySet::const_iterator, CatalogKeySet::const_iterator> KeysUnder(
    std::string_view pattern);

// Each grant itself plus every catalogue key it covers.
std::set<std::string> ExpandGlobs(const Grants& grants);

// Publishes a new matrix; checks already running finish on the old one.
void SetRoleMatrix(RoleMatrix matrix);
// The current matrix; null until the first publish.
std::shared_ptr<const RoleMatrix> CurrentRoleMatrix();
// The role's grants; empty when the matrix is unset or has no entry.
Grants GlobsFor(std::string_view role);

// ExpandGlobs of the grants (or of nothing when not present), plus "*" for
// administrators and owners.
std::set<std::string> EffectiveRoleSet(std::string_view role, const Grants& grants, bool present);

// Reads every row of role_permissions, ordered by role then permission.
RoleMatrix LoadRoleMatrix(database::DBTX& db);
// Loads and publishes. Reloads are serialised, so a slow reload can never
// publish an older snapshot after a newer one. A failed read logs
// "role_matrix_load_failed" at error level, keeps the previous matrix and returns false.
bool ReloadRoleMatrix(database::DBTX& db, const logger::Logger& log);

}  // namespace auth

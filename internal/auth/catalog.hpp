#pragma once
// The fixed vocabulary of permission keys, grouped as the administration
// screens show them. It judges which keys and patterns may be stored.
#include <boost/json/object.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace auth {

struct CatalogKey {
  std::string key;
  std::string label;
};

struct CatalogGroup {
  std::string label;
  std::vector<CatalogKey> keys;
};

struct CatalogView {
  std::vector<CatalogGroup> groups;
};

// The catalogue in its order; every label equals its key.
const CatalogView& Catalog();
// {"groups": [{"label", "keys": [{"key", "label"}]}]}
boost::json::object CatalogJSON(const CatalogView& view);
// Every catalogue key.
const std::set<std::string, std::less<>>& CatalogKeys();

// A catalogue key, or a pattern that covers at least one.
bool IsKnownPermission(std::string_view key);
// The first unknown key in ascending byte order; empty when all are known.
std::string FirstUnknownKey(const std::vector<std::string>& keys);

}  // namespace auth

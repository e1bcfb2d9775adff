#pragma once
// The fixed vocabulary of permission keys, grouped as the administration
// screens show them. It judges which keys and patterns may be stored.
#include <boost/describe/class.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace auth {

struct CatalogKey {
  std::string key;
  std::string label;
};
BOOST_DESCRIBE_STRUCT(CatalogKey, (), (key, label))

struct CatalogGroup {
  std::string label;
  std::vector<CatalogKey> keys;
};
BOOST_DESCRIBE_STRUCT(CatalogGroup, (), (label, keys))

// {"groups": [{"label", "keys": [{"key", "label"}]}]}
struct CatalogView {
  std::vector<CatalogGroup> groups;
};
BOOST_DESCRIBE_STRUCT(CatalogView, (), (groups))

// The catalogue in its order; every label equals its key.
const CatalogView& Catalog();
// Every catalogue key.
const std::set<std::string, std::less<>>& CatalogKeys();

// A catalogue key, or a pattern that covers at least one.
bool IsKnownPermission(std::string_view key);
// The first unknown key in ascending byte order; empty when all are known.
std::string FirstUnknownKey(const std::vector<std::string>& keys);

}  // namespace auth

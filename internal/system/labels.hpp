#pragma once
// Where the activity log finds a readable name for the object of a module: a
// table and its label column, read by id. The map is fixed; a module outside
// it has no labels.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sysadmin {

struct LabelSource {
  std::string table;
  std::string column;
};

std::optional<LabelSource> LabelSourceFor(std::string_view module);

// Every module with a source, in the map's order.
std::vector<std::pair<std::string, LabelSource>> LabelSources();

// "SELECT id, <column>::text FROM <table> WHERE id = ANY($1::bigint[])".
std::string LabelQuery(const LabelSource& source);

}  // namespace sysadmin

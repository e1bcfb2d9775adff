#pragma once
// Where the activity log finds a readable name for the object of a module: a
// table and its label column, read by id. The built-in sources cover every
// table the schema holds today; a subsystem that adds a table registers the
// sources of its modules when it is built (e.g. "sales-orders" ->
// sales_orders.so_number).
#include <optional>
#include <string>
#include <string_view>

namespace sysadmin {

struct LabelSource {
  std::string table;
  std::string column;
};

// Adds or replaces the source of a module. Table and column must be plain
// identifiers (lower-case letters, digits and underscores, not starting with a
// digit); anything else throws std::invalid_argument, since they become part of
// a statement. Safe to call while requests run.
void RegisterLabelSource(std::string module, std::string table, std::string column);

std::optional<LabelSource> LabelSourceFor(std::string_view module);

// "SELECT id, <column>::text FROM <table> WHERE id = ANY($1::bigint[])" for a
// registered (so validated) source.
std::string LabelQuery(const LabelSource& source);

}  // namespace sysadmin

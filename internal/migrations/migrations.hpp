#pragma once
// The numbered SQL migrations carried inside the server: a read-only image of
// files generated at build time from the fragments under migrations/ (see
// migrations/README.md for the layout).
#include <string>
#include <vector>

namespace migrations {

// One entry of a file image.
struct File {
  std::string name;
  bool is_dir = false;
  std::string content;
};

// Entries in listing order.
using Image = std::vector<File>;

// The carried files, one NNNNNN_name.sql per version, in name order.
const Image& Carried();

// The schema additions, NNN_name.sql, in name order: re-runnable scripts
// applied after the versions, once per database (migrations/README.md).
const Image& Additions();

// What the routes need of the schema, one table, table.column or function()
// per line ('#' starts a comment).
const std::string& Required();

// What the versions make, "NNNNNN object" per line with the version that makes
// it (tools/schema/version_objects.sh writes it): checked before a takeover
// records the versions, and by /ready.
const std::string& VersionObjects();

}  // namespace migrations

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

}  // namespace migrations

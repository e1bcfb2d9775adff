#include "internal/system/labels.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace sysadmin {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, LabelSource, std::less<>> sources;
};

// One source per module whose table the schema already holds. A subsystem
// that brings a new table registers its modules with it (e.g. "sales-orders"
// -> sales_orders.so_number); an unknown module simply has no labels.
Registry& Sources() {
  static Registry r{{},
                    {{"users", {"users", "name"}},
                     {"products", {"products", "name"}},
                     {"galon", {"products", "name"}},
                     {"customers", {"customers", "name"}},
                     {"suppliers", {"suppliers", "name"}},
                     {"stores", {"stores", "name"}},
                     {"warehouses", {"warehouses", "name"}},
                     {"employees", {"employees", "name"}},
                     {"distribution/drivers", {"employees", "name"}},
                     {"memberships", {"memberships", "member_number"}}}};
  return r;
}

bool PlainIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  if (s[0] >= '0' && s[0] <= '9') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void RegisterLabelSource(std::string module, std::string table, std::string column) {
  if (!PlainIdentifier(table) || !PlainIdentifier(column)) {
    throw std::invalid_argument("label source for \"" + module +
                                "\" must name a plain table and column");
  }
  auto& r = Sources();
  std::unique_lock lock(r.mu);
  r.sources[std::move(module)] = LabelSource{std::move(table), std::move(column)};
}

std::optional<LabelSource> LabelSourceFor(std::string_view module) {
  auto& r = Sources();
  std::shared_lock lock(r.mu);
  auto it = r.sources.find(module);
  if (it == r.sources.end()) return std::nullopt;
  return it->second;
}

std::string LabelQuery(const LabelSource& source) {
  return "SELECT id, \"" + source.column + "\"::text FROM \"" + source.table +
         "\" WHERE id = ANY($1::bigint[])";
}

}  // namespace sysadmin

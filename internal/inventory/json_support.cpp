/*
 * Turns optional values into JSON members and reads decimal members and body roots through jsonx,
 * keeping an absent member apart from a malformed one.
 */
#include "internal/inventory/json_support.hpp"

#include <boost/json/object.hpp>

namespace inventory {

boost::json::value OptString(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return boost::json::value(*s);
}

boost::json::value OptInt(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  return boost::json::value(*v);
}

boost::json::value OptDecimal(const std::optional<decimal::Decimal>& d) {
  if (!d) return nullptr;
  return boost::json::value(d->String());
}

jsonx::Object RootOf(const boost::json::value& v) {
  return jsonx::Object::Root(v);
}

std::optional<decimal::Decimal> ReadDecimalMember(const jsonx::Object& o, std::string_view key,
                                                  DecimalPath path) {
  auto text = o.NumberText(key);
  if (!text) return std::nullopt;
  auto d = decimal::Decimal::TryParse(*text);
  // Absent text has already returned above, so just text that fails to parse throws; with kOmitted
  // the error carries an empty path.
  if (!d) throw jsonx::TypeError(path == DecimalPath::kNamed ? o.PathOf(key) : std::string());
  return d;
}

}  // namespace inventory

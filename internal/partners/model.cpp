#include "internal/partners/model.hpp"

#include <boost/json/value.hpp>
#include <cstdint>

namespace partners {

NullInt NullInt::FromJSON(const boost::json::value& v) {
  NullInt n;
  n.present = true;
  if (v.is_null()) return n;
  // The parser keeps integers written without fraction or exponent as
  // integers; every other number arrives as a double and is refused.
  if (v.is_int64()) {
    n.valid = true;
    n.value = v.get_int64();
    return n;
  }
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    n.valid = true;
    n.value = static_cast<int64_t>(v.get_uint64());
    return n;
  }
  const char* reason = v.is_uint64() ? "value out of range" : "not a whole number";
  throw errors::Text(std::string("must be a number or null: ") + reason);
}

boost::json::value NullInt::ToJSON() const {
  if (!valid) return nullptr;
  return value;
}

}  // namespace partners

#pragma once
// JSON pieces the inventory records share: nullable members and the reading
// of decimal members and request bodies.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace inventory {

// null when absent.
boost::json::value OptString(const std::optional<std::string>& s);
boost::json::value OptInt(const std::optional<int64_t>& v);
boost::json::value OptDecimal(const std::optional<decimal::Decimal>& d);  // as its text

// The object of a request body; a null body reads as an empty object.
jsonx::Object RootOf(const boost::json::value& v);

// Whether a malformed decimal's type error names the member's path; the
// ledger's stock-in/out answer has always left it out.
enum class DecimalPath { kNamed, kOmitted };

// A decimal member given as a number or a string; nullopt when absent, a
// jsonx::TypeError when it is not a decimal.
std::optional<decimal::Decimal> ReadDecimalMember(const jsonx::Object& o, std::string_view key,
                                                  DecimalPath path = DecimalPath::kNamed);

}  // namespace inventory

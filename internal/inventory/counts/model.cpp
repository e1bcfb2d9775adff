/*
 * Derives a line's count difference and builds sheet numbers: day "20260105" with counter 2 gives
 * "OPN-20260105-0002", and counter 12345 keeps its five digits.
 */
#include "internal/inventory/counts/model.hpp"

#include <cstdio>


namespace inventory {
std::optional<decimal::Decimal> OpnameItem::Difference() const {
  if (!physical_quantity) return std::nullopt;
  return *physical_quantity - system_quantity;
}

std::string OpnameNumber(const std::string& yyyymmdd, int64_t counter) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(counter));
  return "OPN-" + yyyymmdd + "-" + buf;
}

}  // namespace inventory

#pragma once
// The outlet dashboard's service: created once at start and shared by every
// request. It holds the store (absent: the dashboard is {}) and the business
// time zone, and keeps nothing between requests.
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/reports/outlet/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace reports {

class OutletService {
 public:
  OutletService(std::shared_ptr<OutletDashboardStore> store, timeutil::BusinessClock loc);

  // The outlet dashboard of the scope's stores; {} for a platform-wide scope
  // or without a store.
  boost::json::object Outlet(const std::optional<std::vector<int64_t>>& scope) const;

 private:
  std::shared_ptr<OutletDashboardStore> store_;
  timeutil::BusinessClock loc_;
};

}  // namespace reports

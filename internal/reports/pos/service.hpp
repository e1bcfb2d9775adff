#pragma once
// The point-of-sale dashboard's service: created once at start and shared by every
// request. It holds the store (absent: the dashboard is {}) and the business
// time zone, and keeps nothing between requests.
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/reports/pos/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace reports {

class POSService {
 public:
  POSService(std::shared_ptr<POSDashboardStore> store, timeutil::BusinessClock loc);

  // The point-of-sale dashboard of the business day, company-wide; {} when
  // there is no store.
  boost::json::object POS() const;

 private:
  std::shared_ptr<POSDashboardStore> store_;
  timeutil::BusinessClock loc_;
};

}  // namespace reports

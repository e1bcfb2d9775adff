#pragma once
// The outlet dashboard's data access: its store and the Repository over the shared
// pool. Every statement runs on the pool outside any transaction; database
// errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/reports/outlet/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace reports {

// The outlet dashboard of the given stores on the business day. Throws at the
// first failed statement but the store reference's.
class OutletDashboardStore {
 public:
  virtual ~OutletDashboardStore() = default;
  virtual reports::OutletDashboard OutletDashboard(const std::vector<int64_t>& store_ids,
                                                   date::year_month_day today) = 0;
};

class OutletRepository : public OutletDashboardStore {
 public:
  explicit OutletRepository(std::shared_ptr<database::Pool> pool);
  reports::OutletDashboard OutletDashboard(const std::vector<int64_t>& store_ids,
                                           date::year_month_day today) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports

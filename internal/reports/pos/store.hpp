#pragma once
// The point-of-sale dashboard's data access: its store and the Repository over the shared
// pool. Every statement runs on the pool outside any transaction; database
// errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/reports/pos/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace reports {

// The point-of-sale dashboard over the whole company for the
// business day given. Throws at the first failed statement.
class POSDashboardStore {
 public:
  virtual ~POSDashboardStore() = default;
  virtual reports::POSDashboard POSDashboard(date::year_month_day today) = 0;
};

class POSRepository : public POSDashboardStore {
 public:
  explicit POSRepository(std::shared_ptr<database::Pool> pool);
  reports::POSDashboard POSDashboard(date::year_month_day today) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports

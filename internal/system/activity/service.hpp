#pragma once
// The activity log as administrators read and clear it.
#include <cstdint>
#include <memory>

#include "internal/system/activity/store.hpp"
#include "internal/system/types.hpp"

namespace sysadmin {

class ActivityService {
 public:
  explicit ActivityService(std::shared_ptr<ActivityStore> store);

  // The page with object labels; the total.
  LogPage ListLogs(int64_t page, int64_t per_page, const LogQuery& q) const;
  void ClearLogs() const;

 private:
  std::shared_ptr<ActivityStore> store_;
};

}  // namespace sysadmin

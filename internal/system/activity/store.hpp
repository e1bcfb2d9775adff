#pragma once
// Data access of the activity log. The middleware writes through LogWriter,
// the service reads through ActivityStore; ActivityRepository implements both
// over the pool. Storage errors pass through unchanged.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/system/types.hpp"

namespace database {
class Pool;
}

namespace sysadmin {

// Where the activity-log middleware writes its rows.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void InsertLog(const CreateActivityLogParams& p) = 0;
};

class ActivityStore : public LogWriter {
 public:
  // The rows of the page (newest first) and the count; two statements.
  virtual LogPage ListLogs(int64_t page, int64_t per_page, const LogQuery& q) = 0;
  // Id -> label for a module with a label source; empty labels left out.
  virtual std::map<int64_t, std::string> ObjectLabels(const std::string& module,
                                                      const std::vector<int64_t>& ids) = 0;
  virtual void ClearLogs() = 0;
};

class ActivityRepository : public ActivityStore {
 public:
  explicit ActivityRepository(std::shared_ptr<database::Pool> pool);

  void InsertLog(const CreateActivityLogParams& p) override;
  LogPage ListLogs(int64_t page, int64_t per_page, const LogQuery& q) override;
  std::map<int64_t, std::string> ObjectLabels(const std::string& module,
                                              const std::vector<int64_t>& ids) override;
  void ClearLogs() override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sysadmin

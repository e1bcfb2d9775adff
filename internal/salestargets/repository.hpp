#pragma once
// The sales-target store: the whole domain layer under the handler. Every
// read recomputes each target's achievement from the month's orders and
// visits and writes the figures back when they changed. Statements run on
// the pool, one at a time; no transaction is held.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/salestargets/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace logger {
class Logger;
}

namespace salestargets {

class Store {
 public:
  virtual ~Store() = default;
  virtual SalesTarget Create(int64_t creator, const TargetInput& in) = 0;
  // No error for an id that does not exist.
  virtual void Delete(int64_t id) = 0;
  // Empty texts and a PIC of 0 do not filter; an empty period is the
  // current month.
  virtual std::vector<SalesTarget> List(const std::string& period, const std::string& role_level,
                                        const std::string& scope_level, int64_t pic) = 0;
  // One row per level of the pairing, in its order.
  virtual std::vector<LevelSummary> Summary(const std::string& period) = 0;
  // The read-back of an id that names no row fails with ErrNotFound.
  virtual SalesTarget Update(int64_t id, const TargetInput& in) = 0;
};

class Repository : public Store {
 public:
  // A failed read of the figures is logged on `log` (the process logger when none).
  Repository(std::shared_ptr<database::Pool> pool, timeutil::BusinessClock loc,
             std::shared_ptr<const logger::Logger> log = nullptr);

  SalesTarget Create(int64_t creator, const TargetInput& in) override;
  void Delete(int64_t id) override;
  std::vector<SalesTarget> List(const std::string& period, const std::string& role_level,
                                const std::string& scope_level, int64_t pic) override;
  std::vector<LevelSummary> Summary(const std::string& period) override;
  SalesTarget Update(int64_t id, const TargetInput& in) override;

  // ErrNotFound when the id names no target.
  SalesTarget GetByID(int64_t id);
  // Recomputes the achievement of the records (all of one month) in place,
  // in one grouped read, and writes back in one statement the figures that
  // differ from the stored ones. A failed read counts every figure as zero
  // and then skips the write-back, so a partial figure never replaces a
  // stored one.
  void SyncLiveAchievements(std::vector<SalesTarget>& targets);

 private:
  std::string CurrentMonth() const;

  std::shared_ptr<database::Pool> pool_;
  timeutil::BusinessClock loc_;
  std::shared_ptr<const logger::Logger> log_;
};

// The city name without a leading "kota" or "kabupaten" word (any case).
std::string WithoutCityPrefix(const std::string& name);

}  // namespace salestargets

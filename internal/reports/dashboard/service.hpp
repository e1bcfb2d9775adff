#pragma once
// The dashboard service: created once at start and shared by every dashboard
// request and by the summary reports' figure record. It holds the store, the
// business time zone and the dashboard cache (absent without Redis) with its
// lifetime, and keeps nothing between requests.
#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/dashboard/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace cache {
class Cache;
}
namespace logger {
class Logger;
}

namespace reports {

inline constexpr std::chrono::seconds kCacheLifetime{60};
// How many of one request's figure reads run at once (each on a pooled
// connection of its own).
inline constexpr size_t kReadsAtOnce = 4;

// "dashboard:kpis", or with the scope's store ids: dashboard:kpis:scope:[2 5].
std::string KPICacheKeyFor(const std::optional<std::vector<int64_t>>& scope);

class DashboardService {
 public:
  DashboardService(std::shared_ptr<DashboardStore> store, timeutil::BusinessClock loc);

  // The dashboard cache; none leaves caching off.
  DashboardService& WithCache(std::shared_ptr<cache::Cache> cache,
                              std::chrono::seconds lifetime = kCacheLifetime);

  // How many of one request's figure reads run at once; 1 reads them one
  // after another.
  DashboardService& WithReadsAtOnce(size_t n);

  // Runs the reads the cache does not answer (the chart lists always) on the
  // heavy reads' lane, holding a short place there, and waits for them; false
  // when no place came before the request's deadline (the reads did not run),
  // which fails the read with ErrPoolTimeout (503).
  using ColdReads = std::function<bool(const std::function<void()>& reads)>;
  DashboardService& WithColdReads(ColdReads enter);
  DashboardStore& store() const { return *store_; }
  const timeutil::BusinessClock& loc() const { return loc_; }

  // The widget settings, when the store keeps them; null otherwise.
  SettingsStore* Settings() const;

  // The dashboard figures for a store scope (nullopt: platform-wide), from
  // the cache entry of that scope when there is a good one. Reads whose
  // figure falls back are logged on log. Throws when a main figure fails.
  DashboardKpis KPIs(const std::optional<std::vector<int64_t>>& scope,
                     const logger::Logger& log) const;
  // The same, telling which figures stand at their fallback.
  DashboardKpis KPIs(const std::optional<std::vector<int64_t>>& scope, const logger::Logger& log,
                     KPIGaps& gaps) const;

  // The chart payload: the figures' series (through the same cache) and,
  // when the store has them and they can be read, the chart lists.
  boost::json::object Charts(const std::optional<std::vector<int64_t>>& scope,
                             const logger::Logger& log) const;

 private:
  // The figures; `cold` takes the lane's hold on a cache miss.
  DashboardKpis Figures(const std::optional<std::vector<int64_t>>& scope,
                        const logger::Logger& log, KPIGaps& gaps, bool cold) const;
  // Runs `reads` on the lane (right here without one).
  void RunCold(const std::function<void()>& reads) const;

  std::shared_ptr<DashboardStore> store_;
  timeutil::BusinessClock loc_;
  std::shared_ptr<cache::Cache> cache_;
  std::chrono::seconds cache_lifetime_ = kCacheLifetime;
  size_t reads_at_once_ = kReadsAtOnce;
  ColdReads cold_;
};

}  // namespace reports

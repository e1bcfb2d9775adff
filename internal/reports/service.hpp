#pragma once
// The report service: created once at start and shared by every dashboard and
// report request. It holds the store, the business time zone and the
// dashboard cache (absent without Redis) with its lifetime, and keeps nothing
// between requests.
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/model.hpp"
#include "internal/reports/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace cache {
class Cache;
}
namespace logger {
class Logger;
}

namespace reports {

// The warehouses of the given stores, ascending; throws when the read fails.
using WarehouseLookup = std::function<std::vector<int64_t>(const std::vector<int64_t>&)>;

inline constexpr std::chrono::seconds kCacheLifetime{60};

// "dashboard:kpis", or with the scope's store ids: dashboard:kpis:scope:[2 5].
std::string KPICacheKeyFor(const std::optional<std::vector<int64_t>>& scope);

class Service {
 public:
  Service(std::shared_ptr<Store> store, timeutil::BusinessClock loc);

  // The dashboard cache; none leaves caching off.
  Service& WithCache(std::shared_ptr<cache::Cache> cache,
                     std::chrono::seconds lifetime = kCacheLifetime);
  // How a store scope becomes the warehouses the stock reports may show.
  Service& WithWarehouseLookup(WarehouseLookup lookup);

  Store& store() const { return *store_; }
  const timeutil::BusinessClock& loc() const { return loc_; }
  const std::shared_ptr<cache::Cache>& cache() const { return cache_; }
  std::chrono::seconds cache_lifetime() const { return cache_lifetime_; }

  // The detailed reports, when the store offers them; null otherwise.
  DetailedReportsStore* Detailed() const;

  // The dashboard reads, when the store offers them; null otherwise.
  DashboardStore* Dashboard() const;

  // The dashboard figures for a store scope (nullopt: platform-wide), from
  // the cache entry of that scope when there is a good one. Reads whose
  // figure falls back are logged on log. Throws when a main figure fails.
  DashboardKpis KPIs(const std::optional<std::vector<int64_t>>& scope,
                     const logger::Logger& log) const;
  // The same, telling which figures stand at their fallback because their
  // read failed (such a record is never cached, so a cached one has none).
  struct KPIGaps {
    bool customers = false;  // ao.totalCustomers and the other customer counts
  };
  DashboardKpis KPIs(const std::optional<std::vector<int64_t>>& scope, const logger::Logger& log,
                     KPIGaps& gaps) const;

  // The chart payload: the figures' series (through the same cache) and,
  // when the store has them and they can be read, the chart lists.
  boost::json::object Charts(const std::optional<std::vector<int64_t>>& scope,
                             const logger::Logger& log) const;

  // The point-of-sale dashboard of the business day, company-wide; {} when
  // the store cannot compute it.
  boost::json::object POS() const;

  // The outlet dashboard of the scope's stores; {} for a platform-wide scope
  // or a store that cannot compute it.
  boost::json::object Outlet(const std::optional<std::vector<int64_t>>& scope) const;

  // The warehouses of the stores; empty for an empty list. Throws without a
  // lookup, so a scoped request never runs unrestricted.
  std::vector<int64_t> WarehousesForStores(const std::vector<int64_t>& store_ids) const;

  // The rows of an export; an unknown kind has none.
  std::vector<CSVRow> Export(RowType kind, const std::string& date_from, const std::string& date_to,
                             const std::optional<std::vector<int64_t>>& store_ids) const;

  // The financial statements (statements.cpp), company-wide.
  // The year of the server's local clock, the statements' default.
  int64_t CurrentYear() const;
  // Throws at the first failed read.
  boost::json::object ProfitLoss(int64_t year) const;
  // Only the low-stock count follows the scope; its failure is logged and
  // counts as 0. Throws when another read fails.
  boost::json::object BalanceSheet(const std::optional<std::vector<int64_t>>& scope,
                                   const logger::Logger& log) const;
  // Throws when a read fails.
  reports::CashflowStatement CashflowStatement(int64_t year) const;

 private:
  std::shared_ptr<Store> store_;
  timeutil::BusinessClock loc_;
  std::shared_ptr<cache::Cache> cache_;
  std::chrono::seconds cache_lifetime_ = kCacheLifetime;
  WarehouseLookup warehouses_;
};

}  // namespace reports

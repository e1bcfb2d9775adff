/*
 * Sets up the dashboard service and gives its reads two helpers: the With calls assign plain
 * members without locking, so they must come before requests share the object; RunCold then sends
 * reads through the configured lane, and Settings finds the optional widget store.
 */
#include "internal/reports/dashboard/service.hpp"

#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace reports {

DashboardService::DashboardService(std::shared_ptr<DashboardStore> store,
                                   timeutil::BusinessClock loc)
    : store_(std::move(store)), loc_(std::move(loc)) {}

DashboardService& DashboardService::WithCache(std::shared_ptr<cache::Cache> cache,
                                              std::chrono::seconds lifetime) {
  cache_ = std::move(cache);
  cache_lifetime_ = lifetime;
  return *this;
}

DashboardService& DashboardService::WithReadsAtOnce(size_t n) {
  // Zero is taken as one, which reads one after another.
  reads_at_once_ = n == 0 ? 1 : n;
  return *this;
}

DashboardService& DashboardService::WithColdReads(ColdReads enter) {
  cold_ = std::move(enter);
  return *this;
}

void DashboardService::RunCold(const std::function<void()>& reads) const {
  if (!cold_) {
    reads();
    return;
  }
  // The reads did not run, so returning normally would leave the caller with unfilled results.
  if (!cold_(reads)) throw errors::Error(database::ErrPoolTimeout);
}

SettingsStore* DashboardService::Settings() const {
  return dynamic_cast<SettingsStore*>(store_.get());
}

}  // namespace reports

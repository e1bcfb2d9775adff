/*
 * Routes each export kind to its store read and resolves store ids to warehouses through the
 * injected lookup. The With methods return the service for chaining and assign without a lock, so
 * they must run before requests share it.
 */
#include "internal/reports/service.hpp"

#include <stdexcept>

namespace reports {

Service::Service(std::shared_ptr<Store> store, timeutil::BusinessClock loc)
    : store_(std::move(store)), loc_(std::move(loc)) {}

Service& Service::WithCache(std::shared_ptr<cache::Cache> cache, std::chrono::seconds lifetime) {
  cache_ = std::move(cache);
  cache_lifetime_ = lifetime;
  return *this;
}

Service& Service::WithWarehouseLookup(WarehouseLookup lookup) {
  warehouses_ = std::move(lookup);
  return *this;
}

// The result points into store_, which keeps ownership; callers must not delete it.
DetailedReportsStore* Service::Detailed() const {
  return dynamic_cast<DetailedReportsStore*>(store_.get());
}

std::vector<int64_t> Service::WarehousesForStores(const std::vector<int64_t>& store_ids) const {
  // Checked before the lookup, so an empty list works even when none is set.
  if (store_ids.empty()) return {};
  if (!warehouses_) throw std::logic_error("reports: no warehouse lookup");
  return warehouses_(store_ids);
}

std::vector<CSVRow> Service::Export(RowType kind, const std::string& date_from,
                                    const std::string& date_to,
                                    const std::optional<std::vector<int64_t>>& store_ids) const {
  if (kind == kReceivables) return store_->ReceivableRows();
  if (kind == kDebts) return store_->DebtRows();
  if (kind == kCashflow) return store_->CashflowRows(date_from, date_to, store_ids);
  return {};
}

}  // namespace reports

/*
 * Holds the reports' store and turns store scopes into warehouse ids through the injected lookup,
 * which the constructor insists on and an empty scope never reaches.
 */
#include "internal/reports/detailed/service.hpp"

#include <stdexcept>

namespace reports {

DetailedService::DetailedService(std::shared_ptr<DetailedReportsStore> store,
                                 WarehouseLookup warehouses)
    : store_(std::move(store)), warehouses_(std::move(warehouses)) {
  if (!warehouses_) throw std::invalid_argument("reports: the warehouse lookup is required");
}

std::vector<int64_t> DetailedService::WarehousesForStores(
    const std::vector<int64_t>& store_ids) const {
  if (store_ids.empty()) return {};
  return warehouses_(store_ids);
}

}  // namespace reports

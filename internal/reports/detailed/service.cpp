#include "internal/reports/detailed/service.hpp"

#include <stdexcept>

namespace reports {

DetailedService::DetailedService(std::shared_ptr<DetailedReportsStore> store)
    : store_(std::move(store)) {}

DetailedService& DetailedService::WithWarehouseLookup(WarehouseLookup lookup) {
  warehouses_ = std::move(lookup);
  return *this;
}

std::vector<int64_t> DetailedService::WarehousesForStores(
    const std::vector<int64_t>& store_ids) const {
  if (store_ids.empty()) return {};
  if (!warehouses_) throw std::logic_error("reports: no warehouse lookup");
  return warehouses_(store_ids);
}

}  // namespace reports

#pragma once
// The detailed reports' service: created once at start and shared by every
// request. It holds the store (absent: every list is empty) and how a store
// scope becomes the warehouses the stock reports may show, and keeps nothing
// between requests.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/reports/detailed/store.hpp"

namespace reports {

// The warehouses of the given stores, ascending; throws when the read fails.
using WarehouseLookup = std::function<std::vector<int64_t>(const std::vector<int64_t>&)>;

class DetailedService {
 public:
  // `warehouses`: how a store scope becomes the warehouses the stock reports
  // may show. Required (std::invalid_argument without it), so a scoped
  // request never runs unrestricted.
  DetailedService(std::shared_ptr<DetailedReportsStore> store, WarehouseLookup warehouses);

  // The detailed reports, when there is a store; null otherwise.
  DetailedReportsStore* Detailed() const { return store_.get(); }

  // The warehouses of the stores; empty for an empty list.
  std::vector<int64_t> WarehousesForStores(const std::vector<int64_t>& store_ids) const;

 private:
  std::shared_ptr<DetailedReportsStore> store_;
  WarehouseLookup warehouses_;
};

}  // namespace reports

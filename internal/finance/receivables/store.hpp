#pragma once
// The receivables store port and its PostgreSQL repository, on the pool.
#include <cstdint>
#include <memory>
#include <string>

#include "internal/finance/receivables/model.hpp"

namespace database {
class Pool;
}

namespace finance {

class ReceivableStore {
 public:
  virtual ~ReceivableStore() = default;
  // Page and size already normalised; 0 ids and an empty status mean no filter.
  virtual ReceivablePage ListReceivables(int64_t page, int64_t per_page, int64_t customer_id,
                                         int64_t store_id, const std::string& status) = 0;
};

class ReceivableRepository : public ReceivableStore {
 public:
  explicit ReceivableRepository(std::shared_ptr<database::Pool> pool);
  ReceivablePage ListReceivables(int64_t page, int64_t per_page, int64_t customer_id,
                                 int64_t store_id, const std::string& status) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace finance

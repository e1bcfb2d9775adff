#include "cmd/server/sales_wiring.hpp"

#include <utility>

#include "pkg/database/database.hpp"

namespace app {

sales::Seq SalesSeq(std::shared_ptr<const KVSeq> seq) {
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                                database::DBTX* db) { return seq->Sequence(key, bucket, db); };
}

std::shared_ptr<sales::Service> BuildSalesService(std::shared_ptr<sales::Store> store,
                                                  std::shared_ptr<const KVSeq> seq,
                                                  timeutil::BusinessClock clock,
                                                  bool allow_negative_stock,
                                                  sales::PriceResolver prices) {
  auto service = std::make_shared<sales::Service>(
      std::move(store), SalesSeq(std::move(seq)),
      std::move(clock));
  service->WithAllowNegativeStock(allow_negative_stock).WithPricing(std::move(prices));
  return service;
}

}  // namespace app

#include "cmd/server/purchasing_wiring.hpp"

#include <utility>

#include "pkg/database/database.hpp"

namespace app {

purchasing::Seq PurchasingSeq(std::shared_ptr<const KVSeq> seq) {
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                                database::DBTX* db) { return seq->Sequence(key, bucket, db); };
}

purchasing::Built BuildPurchasing(std::shared_ptr<database::Pool> pool,
                                  std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc) {
  return purchasing::Build(std::move(pool), PurchasingSeq(std::move(seq)), std::move(loc));
}

}  // namespace app

#include "cmd/server/accounting_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/routes.hpp"
#include "pkg/database/database.hpp"

namespace app {

std::shared_ptr<const accounting::Handler> BuildAccounting(std::shared_ptr<database::Pool> pool,
                                                           std::shared_ptr<const KVSeq> seq,
                                                           timeutil::BusinessClock loc) {
  accounting::Seq counter = [seq = std::move(seq)](std::string_view key,
                                                   date::year_month_day bucket,
                                                   database::DBTX* tx) {
    return seq->Sequence(key, bucket, tx);
  };
  return accounting::Build(std::move(pool), std::move(counter), std::move(loc));
}

void MountAccounting(httpserver::Group& api, const APIDeps& d) {
  if (!d.accounting) throw std::invalid_argument("route table: missing accounting handler");
  accounting::Routes(api, {d.accounting, d.auth, d.activity_log, d.foundation->idempotency});
}

}  // namespace app

#pragma once
// The galon depot as the composition root builds it: the repository over the
// pool, the shared counters ("gln", month buckets), the business time zone,
// the price list of the settings, the sale journal through accounting on the
// completion's own transaction, and the QRIS port over the sales gateway.
// No payments writer is supplied.
#include <memory>

#include "cmd/server/business_adapters.hpp"
#include "cmd/server/kvseq.hpp"
#include "internal/galon/accounts.hpp"
#include "internal/galon/handler.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
class DBTX;
}  // namespace database
namespace accounting {
class JournalService;
}
namespace logger {
class Logger;
}

namespace app {

struct GalonInputs {
  std::shared_ptr<database::Pool> pool;
  std::shared_ptr<const KVSeq> seq;
  timeutil::BusinessClock loc{nullptr};
  PriceListSource prices;                            // none: the request's prices stand
  std::shared_ptr<const accounting::JournalService> accounting;  // none: no journals
  std::shared_ptr<const GalonQRISAdapter> qris;      // none: the gateway is disabled
};

struct BuiltGalon {
  std::shared_ptr<galon::Service> service;
  std::shared_ptr<const galon::Handler> handler;
};
BuiltGalon BuildGalon(const GalonInputs& in);

// The accounting service as the galon journal port: create and post on the
// caller's transaction, accounting's refusals answered by their own text.
galon::JournalPoster GalonJournalPoster(std::shared_ptr<const accounting::JournalService> svc);

using galon::CheckGalonAccounts;

}  // namespace app

#pragma once
// Cashier shifts as the composition root builds them: the service over the
// shared counters and the business clock, and the one repository that also
// serves the till's shift guard and refund drawer.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/cashier/handler.hpp"
#include "internal/sales/pos/service.hpp"
#include "internal/sales/returns/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace app {

// The sales ports over the cashier repository, for the sales caller.
class CashierTillPorts : public sales::ShiftGuard, public sales::RefundDrawer {
 public:
  explicit CashierTillPorts(std::shared_ptr<cashier::Repository> repo) : repo_(std::move(repo)) {}
  int64_t LockOpenShift(const sales::Context& ctx, database::DBTX* db, int64_t shift_id) override;
  void RecordCashRefund(const sales::Context& ctx, database::DBTX* db, int64_t shift_id,
                        const sales::Decimal& amount, const std::string& note) override;

 private:
  std::shared_ptr<cashier::Repository> repo_;
};

// Builds repository, service and handler, and installs the repository as the
// till's shift guard and refund drawer.
std::shared_ptr<const cashier::Handler> BuildCashier(std::shared_ptr<database::Pool> pool,
                                                     std::shared_ptr<const KVSeq> seq,
                                                     timeutil::BusinessClock clock,
                                                     sales::pos::Service& pos,
                                                     sales::returns::Service* returns = nullptr);

}  // namespace app

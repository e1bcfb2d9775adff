#pragma once
// Cashier shifts as the composition root builds them: the service over the
// shared counters and the business clock, and the one repository that also
// serves the till's shift guard and refund drawer.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/cashier/handler.hpp"
#include "internal/sales/pos/service.hpp"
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

// Cashier shifts: the one repository, as the till's ports (the till is
// built with them) and under the service and handler of /cashier/shifts.
struct BuiltCashier {
  std::shared_ptr<CashierTillPorts> till;  // shift guard and refund drawer
  std::shared_ptr<const cashier::Handler> handler;
};
BuiltCashier BuildCashier(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                          timeutil::BusinessClock clock);
// The ports as the till takes them at construction.
sales::pos::TillPorts TillPortsOf(const BuiltCashier& cashier);

}  // namespace app

/*
 * Builds the cashier shifts and lets sales use them through its own port types. One repository
 * sits under both the service behind the handler and CashierTillPorts, which translates the sales
 * context on each call and passes the caller's transaction through.
 */
#include "cmd/server/cashier_wiring.hpp"

#include <utility>

#include "pkg/database/database.hpp"

namespace app {
namespace {

// Carries over the user and the store scope, which the cashier rules need to judge the caller.
cashier::Context CashierContext(const sales::Context& ctx) {
  return cashier::Context{ctx.user, ctx.store_ids};
}

}  // namespace

int64_t CashierTillPorts::LockOpenShift(const sales::Context& ctx, database::DBTX* db,
                                        int64_t shift_id) {
  return repo_->LockOpenShift(CashierContext(ctx), db, shift_id);
}

void CashierTillPorts::RecordCashRefund(const sales::Context& ctx, database::DBTX* db,
                                        int64_t shift_id, const sales::Decimal& amount,
                                        const std::string& note) {
  repo_->RecordCashRefund(CashierContext(ctx), db, shift_id, amount, note);
}

BuiltCashier BuildCashier(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                          timeutil::BusinessClock clock) {
  auto repo = std::make_shared<cashier::Repository>(std::move(pool));
  BuiltCashier built;
  built.till = std::make_shared<CashierTillPorts>(repo);
  // The lambda owns the counter source and forwards the transaction it is given.
  auto service = std::make_shared<const cashier::Service>(
      repo,
      [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                             database::DBTX* db) { return seq->Sequence(key, bucket, db); },
      std::move(clock));
  built.handler = std::make_shared<const cashier::Handler>(std::move(service));
  return built;
}

sales::pos::TillPorts TillPortsOf(const BuiltCashier& cashier) {
  // One object fills both slots, as shift guard and as refund drawer.
  return {cashier.till, cashier.till};
}

}  // namespace app

/*
 * Mounts the finance routes in three groups that share the authentication and activity log: the
 * cash-flow book over a handler built elsewhere, then the hardening routes and payment vouchers,
 * whose services are built here over the pool.
 */
#include "cmd/server/cash_wiring.hpp"

#include <stdexcept>

#include "cmd/server/routes.hpp"
#include "internal/finance/cashflows/accounts.hpp"
#include "internal/finance/cashflows/handler.hpp"
#include "internal/finance/vouchers/handler.hpp"

namespace app {

void MountCashFinance(httpserver::Group& api, const APIDeps& d) {
  // Checked before a route is added, so incomplete wiring stops with an exception and not with
  // half a table.
  if (!d.pool || !d.cfg || !d.finance.cashflows) {
    throw std::invalid_argument("route table: missing pool or handler for finance");
  }
  finance::CashflowRouteDeps book;
  book.handler = d.finance.cashflows;
  book.auth = d.auth;
  book.activity_log = d.activity_log;
  finance::CashflowRoutes(api, book);
  auto hardening = finance::NewHardening(d.pool, timeutil::BusinessClock(d.cfg->Timezone()));
  finance::HardeningRoutes(api, {hardening, d.auth, d.activity_log});
  // Payment vouchers, straight over the pool too.
  auto vouchers = std::make_shared<const finance::VoucherHandler>(
      std::make_shared<const finance::VoucherService>(d.pool));
  finance::PaymentVoucherRoutes(api,
                                {vouchers, d.auth, d.activity_log, d.foundation->idempotency});
}

}  // namespace app

#include "cmd/server/cash_wiring.hpp"

#include <stdexcept>

#include "cmd/server/routes.hpp"
#include "internal/finance/invoices/handler.hpp"
#include "internal/finance/cashflows/accounts.hpp"
#include "internal/finance/vouchers/routes.hpp"

namespace app {

void MountCashFinance(httpserver::Group& api, const APIDeps& d) {
  if (!d.pool || !d.cfg || !d.finance) {
    throw std::invalid_argument("route table: missing pool or handler for finance");
  }
  finance::RouteDeps book;
  book.handler = d.finance;
  book.auth = d.auth;
  book.activity_log = d.activity_log;
  finance::CashflowRoutes(api, book);
  auto hardening = finance::NewHardening(d.pool, timeutil::BusinessClock(d.cfg->Timezone()));
  finance::HardeningRoutes(api, {hardening, d.auth, d.activity_log});
  // Payment vouchers, on the same handler object.
  finance::PaymentVoucherRoutes(api,
                                {hardening, d.auth, d.activity_log, d.foundation->idempotency});
}

}  // namespace app

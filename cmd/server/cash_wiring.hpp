#pragma once
// The cash-flow book over its finance handler; cash and bank accounts, the
// chart list, the balances and the payment vouchers, straight over the pool.
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

// /cashflows, /cash-accounts, /accounts, /cashflow-balances and /payment-vouchers.
void MountCashFinance(httpserver::Group& api, const APIDeps& deps);

}  // namespace app

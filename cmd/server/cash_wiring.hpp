#pragma once
// The cash-flow book over the finance handler, and finance's second handler
// object: cash and bank accounts, the chart list and the balances, straight
// over the pool.
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

// /cashflows, /cash-accounts, /accounts and /cashflow-balances.
void MountCashFinance(httpserver::Group& api, const APIDeps& deps);

}  // namespace app

#pragma once
// Finance's second handler object in the route table: cash and bank
// accounts, the chart list and the balances, straight over the pool.
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

// /cash-accounts, /accounts and /cashflow-balances.
void MountCashFinance(httpserver::Group& api, const APIDeps& deps);

}  // namespace app

/*
 * Joins the membership package to the server's own types: one function builds it over a number
 * source, the other wraps its service in the two callbacks of a loyalty port. Both callbacks work
 * on the transaction their caller passes in and take no connection from the pool here.
 */
#include "cmd/server/membership_wiring.hpp"

#include <utility>

#include "internal/membership/model.hpp"
#include "internal/membership/store.hpp"

namespace app {

membership::Built BuildMemberships(std::shared_ptr<database::Pool> pool,
                                   std::shared_ptr<const KVSeq> seq,
                                   timeutil::BusinessClock clock) {
  return membership::Build(
      std::move(pool),
      [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                             database::DBTX* tx) { return seq->Sequence(key, bucket, tx); },
      std::move(clock));
}

MembershipPort MembershipCascadePort(std::shared_ptr<const membership::Service> service) {
  MembershipPort port;
  port.by_customer = [](const sales::Context&, database::DBTX& tx, int64_t customer_id) {
    const auto v = membership::GetMembershipByCustomer(tx, customer_id);
    // A missing membership throws, while an inactive one is returned with its flag for the caller
    // to judge.
    if (!v) throw errors::Error(membership::ErrNotFound);
    return MembershipView{v->id, v->is_active};
  };
  port.accrue_points = [service](const sales::Context&, database::DBTX& tx, int64_t membership_id,
                                 const decimal::Decimal& amount_spent) {
    service->AccruePointsIn(tx, membership_id, amount_spent);
  };
  return port;
}

}  // namespace app

#pragma once
// Small adapters between the business subsystems' ports: the signed-in
// buyer's customer, line pricing for sales, the membership tier and its
// discount for pricing (and the pricing service built with them), the galon
// depot's QRIS gateway over the sales payment gateway, and the galon price
// list over the settings document. Each captures
// only what it needs and keeps no state; errors of the operation it calls pass
// through unchanged, except the not-found answers turned into "none".
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/server/ports.hpp"
#include "internal/pricing/pricing.hpp"
#include "internal/sales/ports.hpp"
#include "internal/sales/store.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}
namespace settings {
class Handler;
}

namespace app {

// --- The signed-in buyer's customer (sales, finance and distribution). ---

struct CustomerMatch {
  int64_t id = 0;
  bool found = false;
};
// The port: answers none when the user has no live customer.
using CustomerResolver = std::function<CustomerMatch(const CallContext& ctx, int64_t user_id)>;
// The sales repository's lookup on its own connection; throws `not_found` when
// the user has no customer without a deletion stamp.
using CustomerByUserID = std::function<int64_t(int64_t user_id)>;
CustomerResolver CustomerByUserResolver(CustomerByUserID lookup, const errors::Kind& not_found);
// The same over the sales repository's lookup, for handlers that know only the user.
std::function<CustomerMatch(int64_t user_id)> SalesCustomerResolver(
    std::shared_ptr<sales::Store> sales);

// --- Line pricing for sales, and the membership hooks of pricing. ---

// Pricing's ResolveAll on the caller's handle; its error names the failing line.
using ResolveAll = std::function<std::vector<pricing::Resolved>(
    database::DBTX* db, const std::vector<pricing::Request>& requests)>;
ResolveAll PricingResolveAll(std::shared_ptr<const pricing::Service> service);

// The sales port (installed with the sales service's WithPricing): the lines in
// the order of the requests, priced inside the caller's transaction.
sales::PriceResolver SalesPriceResolver(ResolveAll resolve);

inline const errors::Kind ErrTierNotFound{"membership tier not found"};
inline const errors::Kind ErrTierInactive{"membership tier inactive"};
inline const errors::Kind ErrUnsupportedDiscount{"unsupported membership discount type"};

struct MembershipRecord {
  std::string tier;
  bool is_active = false;
};
struct TierRecord {
  bool is_active = false;
  std::string discount_type;  // "percentage" is the only one pricing applies
  decimal::Decimal discount_value;
};
// The membership reads; each throws its `not_found` kind for no row.
using MembershipByCustomer =
    std::function<MembershipRecord(database::DBTX& db, int64_t customer_id)>;
using TierByCode = std::function<TierRecord(database::DBTX& db, const std::string& code)>;

// Pricing's hooks, on the handle pricing passes (the caller's transaction), or
// on the pool when it passes none. The lookup answers the tier of an active
// membership and none for no or an inactive membership; the resolver throws
// ErrTierNotFound, ErrTierInactive, ErrUnsupportedDiscount or the read's error.
pricing::MembershipLookup MembershipTierLookup(std::shared_ptr<database::DBTX> pool,
                                               MembershipByCustomer read,
                                               const errors::Kind& not_found);
pricing::TierBenefitResolver TierDiscountResolver(std::shared_ptr<database::DBTX> pool,
                                                  TierByCode read, const errors::Kind& not_found);

// The membership package's reads on the handle given: the customer's
// membership, and the tier catalogue's row of the exact code. Both throw
// ErrMembershipRowNotFound for no row.
inline const errors::Kind ErrMembershipRowNotFound{"not found"};
MembershipByCustomer MembershipRowByCustomer();
TierByCode CatalogueTierByCode();

// The pricing service with both membership hooks, and the sales port over it.
struct PricingReads {
  MembershipByCustomer membership = MembershipRowByCustomer();
  TierByCode tier = CatalogueTierByCode();
  const errors::Kind* not_found = &ErrMembershipRowNotFound;
};
struct BuiltPricing {
  std::shared_ptr<const pricing::Service> service;
  sales::PriceResolver sales_prices;
};
BuiltPricing BuildPricing(std::shared_ptr<database::DBTX> pool, PricingReads reads = {});

// --- The galon depot's QRIS gateway over the sales payment gateway. ---

struct QRISResult {
  std::string transaction_id;
  std::string qr_url;
  std::string qr_string;  // left out of the JSON when empty
  timeutil::TimePoint expires_at{};
};
boost::json::object ToJSON(const QRISResult& r);

struct QRISStatus {
  std::string action;  // the payment action derived from the gateway's status
  std::string transaction_id;
};

// The sales service's gateway calls.
using RequestQRISCharge = std::function<QRISResult(
    const CallContext& ctx, const std::string& order_ref, const decimal::Decimal& amount)>;
using FetchQRISStatus =
    std::function<QRISStatus(const CallContext& ctx, const std::string& order_ref)>;

class GalonQRISAdapter {
 public:
  GalonQRISAdapter(RequestQRISCharge charge, FetchQRISStatus status);
  QRISResult ChargeQRIS(const CallContext& ctx, const std::string& order_ref,
                        const decimal::Decimal& amount) const;
  QRISStatus CheckQRISStatus(const CallContext& ctx, const std::string& order_ref) const;

 private:
  RequestQRISCharge charge_;
  FetchQRISStatus status_;
};

// --- The galon price list over the settings document. ---

struct GalonPrices {
  int64_t refill = 0;
  int64_t gallon = 0;
  int64_t deposit = 0;
  int64_t delivery = 0;
};
using PriceListSource = std::function<GalonPrices()>;
// Reads the current prices on every call, so a settings change applies at once.
PriceListSource GalonPriceList(std::shared_ptr<const settings::Handler> settings);

}  // namespace app

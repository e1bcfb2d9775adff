/*
 * Joins the subsystems by wrapping the calls of one in the function types another expects. A price
 * request from sales goes through SalesPriceResolver to the pricing service, which calls back into
 * the two membership hooks, and the caller's database handle is passed along the way. A missing
 * membership row starts as a thrown not-found kind; the tier lookup turns it into no tier, while
 * the discount resolver turns it into ErrTierNotFound. The closures share ownership of the
 * services and pools they use, but hold the error kinds by reference.
 */
#include "cmd/server/business_adapters.hpp"

#include "internal/auth/model.hpp"
#include "internal/membership/store.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"
#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace app {
namespace {

constexpr std::string_view kPercentage = "percentage";

// A null handle means the caller has no transaction open. The pool is dereferenced only in that
// case, so it must be set whenever a null handle can arrive.
database::DBTX& HandleOrPool(database::DBTX* db, const std::shared_ptr<database::DBTX>& pool) {
  return db ? *db : *pool;
}

}  // namespace

// The kind is captured by reference, so it must outlive the returned resolver; pass a constant of
// static lifetime and not a temporary.
CustomerResolver CustomerByUserResolver(CustomerByUserID lookup, const errors::Kind& not_found) {
  return [lookup = std::move(lookup), &not_found](const CallContext&, int64_t user_id) {
    try {
      return CustomerMatch{lookup(user_id), true};
    } catch (const std::exception& e) {
      if (errors::Is(e, not_found)) return CustomerMatch{};
      // Other failures must go on to the caller: a lost connection answered as "none" would look
      // like a user who has no customer.
      throw;
    }
  };
}

std::function<CustomerMatch(int64_t user_id)> SalesCustomerResolver(
    std::shared_ptr<sales::Store> sales) {
  return [resolve = CustomerByUserResolver(
              [sales = std::move(sales)](int64_t user_id) {
                return sales->CustomerByUserID(nullptr, user_id);
              },
              sales::ErrNotFound)](int64_t user_id) {
    // The resolver ignores its context, so one made from the user id alone is enough.
    return resolve(CallContext{user_id}, user_id);
  };
}

ResolveAll PricingResolveAll(std::shared_ptr<const pricing::Service> service) {
  return [service = std::move(service)](database::DBTX* db,
                                        const std::vector<pricing::Request>& requests) {
    return service->ResolveAll(db, requests);
  };
}

sales::PriceResolver SalesPriceResolver(ResolveAll resolve) {
  return [resolve = std::move(resolve)](const sales::Context&, database::DBTX& db,
                                        const std::vector<sales::PriceRequest>& requests) {
    std::vector<pricing::Request> asked;
    asked.reserve(requests.size());
    for (const auto& r : requests) {
      // Filled by position, so the order here has to follow the member order of pricing::Request.
      // The same holds for the priced lines built below.
      asked.push_back({r.product_id, r.product_unit_id, r.quantity, r.customer_id});
    }
    std::vector<pricing::Resolved> resolved = resolve(&db, asked);
    std::vector<sales::PricedLine> out;
    out.reserve(resolved.size());
    // Only the priced fields: sales computes its own totals.
    for (const auto& r : resolved) {
      out.push_back({r.product_id, r.product_unit_id, r.unit_id, r.unit_name, r.unit_symbol,
                     r.conversion_factor, r.unit_price, r.min_purchase, r.quantity,
                     r.base_quantity, r.membership_tier, r.membership_discount_amount});
    }
    return out;
  };
}

pricing::MembershipLookup MembershipTierLookup(std::shared_ptr<database::DBTX> pool,
                                               MembershipByCustomer read,
                                               const errors::Kind& not_found) {
  return [pool = std::move(pool), read = std::move(read), &not_found](
             database::DBTX* db, int64_t customer_id) -> std::optional<std::string> {
    MembershipRecord m;
    try {
      m = read(HandleOrPool(db, pool), customer_id);
    } catch (const std::exception& e) {
      if (errors::Is(e, not_found)) return std::nullopt;
      throw;
    }
    // An inactive membership counts as no membership, so the buyer simply has no tier. An inactive
    // tier is treated differently: TierDiscountResolver throws for it.
    if (!m.is_active) return std::nullopt;
    return m.tier;
  };
}

pricing::TierBenefitResolver TierDiscountResolver(std::shared_ptr<database::DBTX> pool,
                                                  TierByCode read, const errors::Kind& not_found) {
  return [pool = std::move(pool), read = std::move(read), &not_found](
             database::DBTX* db, const std::string& tier_code) {
    TierRecord t;
    try {
      t = read(HandleOrPool(db, pool), tier_code);
    } catch (const std::exception& e) {
      if (errors::Is(e, not_found)) throw errors::Error(ErrTierNotFound);
      throw;
    }
    if (!t.is_active) throw errors::Error(ErrTierInactive);
    // The caller receives a bare number without its type, so a fixed amount of 5000 would be read
    // as 5000 percent. Any type but the percentage one is therefore refused.
    if (t.discount_type != kPercentage) throw errors::Error(ErrUnsupportedDiscount);
    return t.discount_value;
  };
}

MembershipByCustomer MembershipRowByCustomer() {
  return [](database::DBTX& db, int64_t customer_id) {
    auto m = membership::GetMembershipByCustomer(db, customer_id);
    if (!m) throw errors::Error(ErrMembershipRowNotFound);
    return MembershipRecord{m->tier, m->is_active};
  };
}

TierByCode CatalogueTierByCode() {
  return [](database::DBTX& db, const std::string& code) {
    auto t = membership::GetMembershipTierByCode(db, code);
    if (!t) throw errors::Error(ErrMembershipRowNotFound);
    return TierRecord{t->is_active, t->discount_type, t->discount_value};
  };
}

// Reads supplied by the caller must come with the kind they throw for a missing row, since the
// hooks recognise only that one. The hooks keep a reference to the kind behind not_found, so it
// must live as long as the service. The hooks are installed before the service is handed out as
// const, and sales_prices shares ownership of it, so either half of the result can be kept alone.
BuiltPricing BuildPricing(std::shared_ptr<database::DBTX> pool, PricingReads reads) {
  auto service = std::make_shared<pricing::Service>(std::make_shared<pricing::Repository>(pool));
  service->WithMembershipLookup(MembershipTierLookup(pool, std::move(reads.membership),
                                                     *reads.not_found))
      .WithTierBenefitResolver(TierDiscountResolver(pool, std::move(reads.tier),
                                                    *reads.not_found));
  BuiltPricing built;
  built.service = service;
  built.sales_prices = SalesPriceResolver(PricingResolveAll(service));
  return built;
}

boost::json::object ToJSON(const QRISResult& r) {
  boost::json::object o;
  o["transaction_id"] = r.transaction_id;
  o["qr_url"] = r.qr_url;
  if (!r.qr_string.empty()) o["qr_string"] = r.qr_string;
  o["expires_at"] = jsonx::FormatTime(r.expires_at);
  return o;
}

GalonQRISAdapter::GalonQRISAdapter(RequestQRISCharge charge, FetchQRISStatus status)
    : charge_(std::move(charge)), status_(std::move(status)) {}

QRISResult GalonQRISAdapter::ChargeQRIS(const CallContext& ctx, const std::string& order_ref,
                                        const decimal::Decimal& amount) const {
  const QRISResult g = charge_(ctx, order_ref, amount);
  return QRISResult{g.transaction_id, g.qr_url, g.qr_string, g.expires_at};
}

QRISStatus GalonQRISAdapter::CheckQRISStatus(const CallContext& ctx,
                                             const std::string& order_ref) const {
  return status_(ctx, order_ref);
}

PriceListSource GalonPriceList(std::shared_ptr<const settings::Handler> settings) {
  return [settings = std::move(settings)] {
    const settings::GalonConfig g = settings->GalonSnapshot();
    // Matched by position: harga_isi is the refill price, harga_galon the gallon, then the
    // deposit, and biaya_antar the delivery. All four members have the same type, so a swapped
    // pair would still compile and exchange two prices.
    return GalonPrices{g.harga_isi, g.harga_galon, g.deposit, g.biaya_antar};
  };
}

}  // namespace app

#include "cmd/server/business_adapters.hpp"

#include "internal/auth/model.hpp"
#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"

namespace app {
namespace {

constexpr std::string_view kPercentage = "percentage";

database::DBTX& HandleOrPool(database::DBTX* db, const std::shared_ptr<database::DBTX>& pool) {
  return db ? *db : *pool;
}

}  // namespace

CustomerResolver CustomerByUserResolver(CustomerByUserID lookup, const errors::Kind& not_found) {
  return [lookup = std::move(lookup), &not_found](const CallContext&, int64_t user_id) {
    try {
      return CustomerMatch{lookup(user_id), true};
    } catch (const std::exception& e) {
      if (errors::Is(e, not_found)) return CustomerMatch{};
      throw;
    }
  };
}

PriceResolver SalesPriceResolver(ResolveAll resolve) {
  return [resolve = std::move(resolve)](const CallContext& ctx, database::DBTX& db,
                                        const std::vector<PriceRequest>& requests) {
    std::vector<PricingRequest> asked(requests.begin(), requests.end());
    std::vector<ResolvedLine> resolved = resolve(ctx, db, asked);
    std::vector<PricedLine> out;
    out.reserve(resolved.size());
    // Only the priced fields: sales computes its own totals.
    for (const auto& r : resolved) out.push_back(static_cast<const PricedLine&>(r));
    return out;
  };
}

MembershipLookup MembershipTierLookup(std::shared_ptr<database::DBTX> pool,
                                      MembershipByCustomer read, const errors::Kind& not_found) {
  return [pool = std::move(pool), read = std::move(read), &not_found](
             const CallContext&, database::DBTX* db, int64_t customer_id) {
    MembershipRecord m;
    try {
      m = read(HandleOrPool(db, pool), customer_id);
    } catch (const std::exception& e) {
      if (errors::Is(e, not_found)) return TierMatch{};
      throw;
    }
    if (!m.is_active) return TierMatch{};
    return TierMatch{m.tier, true};
  };
}

TierBenefitResolver TierDiscountResolver(std::shared_ptr<database::DBTX> pool, TierByCode read,
                                         const errors::Kind& not_found) {
  return [pool = std::move(pool), read = std::move(read), &not_found](
             const CallContext&, database::DBTX* db, const std::string& tier_code) {
    TierRecord t;
    try {
      t = read(HandleOrPool(db, pool), tier_code);
    } catch (const std::exception& e) {
      if (errors::Is(e, not_found)) throw errors::Error(ErrTierNotFound);
      throw;
    }
    if (!t.is_active) throw errors::Error(ErrTierInactive);
    if (t.discount_type != kPercentage) throw errors::Error(ErrUnsupportedDiscount);
    return t.discount_value;
  };
}

boost::json::object ToJSON(const QRISResult& r) {
  boost::json::object o;
  o["transaction_id"] = r.transaction_id;
  o["qr_url"] = r.qr_url;
  if (!r.qr_string.empty()) o["qr_string"] = r.qr_string;
  o["expires_at"] = auth::FormatTime(r.expires_at);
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
    return GalonPrices{g.harga_isi, g.harga_galon, g.deposit, g.biaya_antar};
  };
}

}  // namespace app

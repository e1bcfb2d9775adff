/*
 * Holds what the sales flows share, with optional parts added through chained With calls. Flows
 * receive a const Core, so the wiring has to be done before it is handed to them.
 */
#include "internal/sales/core.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "internal/sales/rules.hpp"

namespace sales {

Core::Core(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

Core& Core::WithAllowNegativeStock(bool allow) {
  allow_negative_stock_ = allow;
  return *this;
}

Core& Core::WithPricing(PriceResolver resolver) {
  pricing_ = std::move(resolver);
  return *this;
}

Core& Core::WithOnConfirm(ConfirmHook hook) {
  on_confirm_ = std::move(hook);
  return *this;
}

Core& Core::WithVouchers(std::shared_ptr<const VoucherRedemption> vouchers) {
  vouchers_ = std::move(vouchers);
  return *this;
}

void Core::RunOnConfirm(const Context& ctx, int64_t order_id) const {
  if (!on_confirm_) return;
  try {
    on_confirm_(ctx, order_id);
  } catch (const std::exception&) {
    // The hook logs its own failures; the confirmation stands.
  }
}

const VoucherRedemption& Core::Vouchers() const {
  // Missing wiring surfaces as a logic_error instead of a null dereference.
  if (!vouchers_) throw std::logic_error("sales: no voucher redemption installed");
  return *vouchers_;
}

// Reads through core_, as the parameter has been moved from; this relies on core_ being declared
// before the other members. The core must not be null.
CoreFlow::CoreFlow(std::shared_ptr<const Core> core)
    : core_(std::move(core)), store_(core_->store()), clock_(core_->clock()) {}

void Core::CheckScope(const Context& ctx, std::optional<int64_t> store_id) const {
  CheckStoreScope(ctx, store_id);
}

}  // namespace sales

#include "internal/sales/service.hpp"

#include <stdexcept>
#include <utility>

namespace sales {

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

Service& Service::WithAllowNegativeStock(bool allow) {
  allow_negative_stock_ = allow;
  return *this;
}

Service& Service::WithPricing(PriceResolver resolver) {
  pricing_ = std::move(resolver);
  return *this;
}

Service& Service::WithOnConfirm(ConfirmHook hook) {
  on_confirm_ = std::move(hook);
  return *this;
}

// ---- order API ----

Service& Service::WithEmployeeLookup(EmployeeLookup lookup) {
  employee_lookup_ = std::move(lookup);
  return *this;
}

Service& Service::WithVouchers(std::shared_ptr<const VoucherRedemption> vouchers) {
  vouchers_ = std::move(vouchers);
  return *this;
}

const VoucherRedemption& Service::Vouchers() const {
  if (!vouchers_) throw std::logic_error("sales: no voucher redemption installed");
  return *vouchers_;
}

}  // namespace sales

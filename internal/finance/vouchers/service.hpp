#pragma once
// Payment vouchers: a voucher is created as a draft with all its lines, then
// posted, then possibly voided; nothing else changes it and nothing deletes
// it. No cash-flow entry and no journal is written.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/finance/vouchers/model.hpp"

namespace database {
class Pool;
}

namespace finance {

// The voucher number "VPC-<YYYYMM>-<counter, at least four digits>", by the
// month of the voucher date.
std::string VoucherNumber(date::year_month_day voucher_date, int64_t counter);

// The list's limit and offset in the query's 32-bit range: a page size beyond
// it reads the largest 32-bit value; an offset beyond it has no rows (nullopt).
struct VoucherWindow {
  int32_t limit = 0;
  std::optional<int32_t> offset;
};
VoucherWindow VoucherListWindow(int64_t page, int64_t per_page);

// The voucher rules over the pool. Each throws the finance error values (a
// refused input, ErrNotFound, a refused transition) or the database's error.
class VoucherService {
 public:
  explicit VoucherService(std::shared_ptr<database::Pool> pool);

  // Creates a draft with its lines in one transaction; a failure leaves
  // nothing, the drawn number included.
  CreatedPaymentVoucher CreateVoucher(const PaymentVoucherInput& in,
                                      std::optional<int64_t> user_id) const;
  // draft -> posted, recording the approver and the time.
  PaymentVoucherStatus PostVoucher(int64_t id, std::optional<int64_t> user_id) const;
  // posted -> voided, keeping the approval.
  PaymentVoucherStatus VoidVoucher(int64_t id) const;
  PaymentVoucherDetail ReadVoucher(int64_t id) const;
  // page and per_page as already read (both at least 1).
  PaymentVoucherPage ListVouchers(int64_t page, int64_t per_page, const std::string& status) const;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace finance

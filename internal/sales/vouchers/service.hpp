#pragma once
// The voucher flow: numbered, single-use money vouchers (create, status
// changes, reads, the list) and their redemption, which the till and the
// storefront checkout take as their VoucherRedemption port. Failures are
// thrown as errors::Error; validation failures are plain texts (answered 400
// with their text).
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/ports.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/vouchers.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales::vouchers {

// A status change the voucher's status does not allow ("invalid status
// transition: used -> available"), and the one that asks for the status the
// voucher has already (expired -> expired, say).
inline const errors::Kind ErrStatusTransition{"invalid status transition"};
inline const errors::Kind ErrStatusUnchanged{"invalid status transition"};

class Service : public VoucherRedemption {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // The creator is the signed-in user; no number draws the month's VCH number.
  SalesVoucher CreateSalesVoucher(const Context& ctx, const SalesVoucherInput& in) const;
  SalesVoucher GetSalesVoucherByID(int64_t id) const;
  // The exact number, case included.
  SalesVoucher GetSalesVoucherByNumber(std::string_view number) const;
  // available -> used | expired, used -> expired; the status exactly as given.
  SalesVoucher UpdateSalesVoucherStatus(int64_t id, std::string_view status) const;
  // One page, newest first, and the count of every match.
  std::pair<std::vector<SalesVoucher>, int64_t> ListSalesVouchers(
      const SalesVoucherFilter& f) const;

  SalesVoucher LockVoucherForRedemption(database::DBTX& db,
                                        std::string_view code) const override;
  void MarkVoucherUsed(database::DBTX& db, int64_t voucher_id) const override;

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

}  // namespace sales::vouchers

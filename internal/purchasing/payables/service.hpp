#pragma once
// The payables rules over the PayableStore: goods receipts against approved
// orders with their accrual journal, purchase vouchers, and supplier debts
// with their payment journal. The service keeps nothing between requests.
// Failures are thrown as errors::Error: the package's kinds, plain texts for
// the input checks, and database errors unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/journal.hpp"
#include "internal/purchasing/model.hpp"
#include "internal/purchasing/payables/store.hpp"
#include "internal/purchasing/payables_model.hpp"
#include "internal/purchasing/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace purchasing {

// The orders flow's answer for an order, read on the pool after a payment
// committed; ErrNotFound when no order has the id.
using OrderReader = std::function<PurchaseOrder(int64_t id)>;

class PayableService {
 public:
  PayableService(std::shared_ptr<PayableStore> store, Seq seq, timeutil::BusinessClock loc,
                 OrderReader order);

  // Either hook may stay unset; the operations then skip the journal.
  PayableService& WithAccounting(SupplierPaymentJournal journal);
  PayableService& WithAccrual(GRAccrualJournal accrual);

  // ---- goods receipts ----
  // Books the delivery in one transaction (receipt, stock, order), then asks
  // for the accrual journal; a refused journal is logged on `log` only. A
  // replayed request answers the stored receipt.
  GoodsReceipt CreateGR(const Context& ctx, const GRInput& in, const logger::Logger& log) const;
  GoodsReceipt GetGR(int64_t id) const;
  // (receipts, total, page, per_page as normalised)
  struct GRList {
    std::vector<GoodsReceipt> items;
    int64_t total = 0;
    int64_t page = 1;
    int64_t per_page = 20;
  };
  GRList ListGRs(int64_t page, int64_t per_page, const std::string& status) const;

  // ---- vouchers ----
  Voucher CreateVoucher(const VoucherInput& in) const;
  VoucherPage ListVouchers(VoucherFilter f) const;
  Voucher GetVoucher(int64_t id) const;
  Voucher UpdateVoucher(int64_t id, const VoucherInput& in) const;
  Voucher UpdateVoucherStatus(int64_t id, const std::string& status) const;
  VoucherPrint MarkVoucherPrinted(int64_t id, int64_t user_id) const;

  // ---- supplier debts ----
  DebtPage ListDebts(DebtFilter f) const;
  // Raises the paid amount under the order's lock, takes the voucher and
  // posts the disbursement journal, all in one transaction; the order as the
  // orders flow answers it.
  PurchaseOrder PayDebt(const Context& ctx, int64_t order_id, const Decimal& amount,
                        std::optional<int64_t> voucher_id, int64_t user_id) const;

 private:
  std::string GRCode() const { return numbers_.Code("gr", "GR"); }
  std::string VoucherCode() const { return numbers_.Code("pv", "PV"); }

  std::shared_ptr<PayableStore> store_;
  Numbering numbers_;
  OrderReader order_;
  SupplierPaymentJournal journal_;
  GRAccrualJournal accrual_;
};

// The keys the debt list sorts by.
const std::vector<std::string_view>& DebtSortKeys();
// The stored voucher status of an accepted word ("pending", "paid" as
// aliases); none for any other text.
std::optional<std::string> VoucherStatusOf(std::string_view word);

}  // namespace purchasing

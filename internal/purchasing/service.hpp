#pragma once
// The purchasing rules over the Store: purchase orders with their amounts,
// approval, cancellation and deletion, the list, and the print-once stamp.
// The service keeps nothing between requests. Failures are thrown as
// errors::Error: the package's kinds, plain texts for the input checks, and
// database errors unchanged.
#include <date/date.h>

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
#include "internal/purchasing/payables_model.hpp"
#include "internal/purchasing/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace purchasing {

// The document-number port: the next counter of a key in a bucket day, on the
// given transaction, or on a statement of its own without one.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// The totals of an order's lines and header.
struct Priced {
  std::vector<ItemParams> lines;  // purchase_order_id left 0
  Decimal subtotal;
  Decimal tax_amount;
  Decimal total_amount;
};

// A page of the list, with the paging as normalised.
struct OrderPage {
  std::vector<PurchaseOrder> items;
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t total = 0;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc);

  // Either hook may stay unset; the operations then skip the journal.
  Service& WithAccounting(SupplierPaymentJournal journal);
  Service& WithAccrual(GRAccrualJournal accrual);

  // ErrNotFound when no order has the id.
  PurchaseOrder GetOrder(int64_t id) const;
  PurchaseOrder Create(const POInput& in) const;
  // A whole replacement of a draft; the input's creator is ignored.
  PurchaseOrder Update(int64_t id, const POInput& in) const;
  PurchaseOrder Approve(int64_t id, int64_t approver_id) const;
  PurchaseOrder Cancel(int64_t id) const;
  void Delete(int64_t id) const;

  OrderPage ListOrders(POFilter f) const;
  // The print-once stamp, for the rendering proxy: the order as read after
  // the stamp. ErrNotFound for an id that names no order, ErrAlreadyPrinted
  // for an order printed before when reprint is not allowed.
  PurchaseOrder StampPrint(int64_t id, int64_t user_id, bool allow_reprint) const;

  // "<prefix>-<YYYYMMDD>-<counter, 4 digits at least>" with the counter of
  // the key in the current month, drawn on its own statement.
  std::string Code(std::string_view key, std::string_view prefix) const;
  std::string POCode() const { return Code("po", "PO"); }
  std::string GRCode() const { return Code("gr", "GR"); }
  std::string VoucherCode() const { return Code("pv", "PV"); }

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
  // posts the disbursement journal, all in one transaction.
  PurchaseOrder PayDebt(const Context& ctx, int64_t order_id, const Decimal& amount,
                        std::optional<int64_t> voucher_id, int64_t user_id) const;

 private:
  // The header checks shared by create and update, in their order.
  void CheckHeader(const POInput& in) const;
  // Line checks and the order's amounts, before any transaction.
  Priced Price(const POInput& in) const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
  SupplierPaymentJournal journal_;
  GRAccrualJournal accrual_;
};

// "<field> must be YYYY-MM-DD" unless the text is a real calendar date in
// exactly that form.
void ValidateDate(std::string_view field, std::string_view text);
// The same for text that is present and not empty.
void ValidateOptionalDate(std::string_view field, const std::optional<std::string>& text);
// Null for absent or unreadable text, else the date as YYYY-MM-DD.
std::optional<std::string> DatePtrOrNil(const std::optional<std::string>& text);

// Trimmed and lower-cased; "asc" or "desc", else none.
std::optional<std::string> SortDirOrNil(std::string_view text);
// Trimmed and lower-cased; kept only when it is one of the allowed keys.
std::optional<std::string> SortByOrNil(std::string_view text,
                                       const std::vector<std::string_view>& allowed);
// The keys the purchase-order list sorts by.
const std::vector<std::string_view>& OrderSortKeys();
// The keys the debt list sorts by.
const std::vector<std::string_view>& DebtSortKeys();
// The stored voucher status of an accepted word ("pending", "paid" as
// aliases); none for any other text.
std::optional<std::string> VoucherStatusOf(std::string_view word);

// Tax rounded to whole amounts and the total after the order discount.
struct Totals {
  Decimal tax_amount;
  Decimal total_amount;
};
Totals ComputeTotals(const Decimal& subtotal, const Decimal& tax_percent,
                     const Decimal& discount_amount);

}  // namespace purchasing

#pragma once
// What every sales flow is given from outside: the request context, the
// document-number port, the pricing port and the hooks run after a commit,
// the voucher redemption that the checkouts take from the voucher flow, the
// QRIS charge the till takes from the gateway flow, and the order reads and
// approval served by the order flow.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/vouchers.hpp"
#include "pkg/database/database.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/seq/seq.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}

namespace sales {

// What an operation knows of the request behind it.
struct Context {
  std::shared_ptr<const auth::User> user;  // none without a signed-in user
  // The stores the caller is limited to; none means no store scope.
  std::optional<std::vector<int64_t>> store_ids;
  // Set for the confirm hook by a sale that wrote its delivery order in its
  // own commit: the hook has none to make for it.
  bool delivery_order_written = false;
  // Set by a sale stored with its loyalty points settled: the hook has no
  // claim to make for it (the flag never goes back).
  bool points_settled = false;
  // Set by a flow that answers with the order once the hook is done: the
  // hook leaves its own committed read of the order here when none of its
  // steps wrote after that read, so the flow need not read it again.
  std::optional<SalesOrder>* order_read = nullptr;
};

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle (so it rolls back with the caller), or on the pool alone
// when none is given.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;
// "<prefix>-<YYYYMM>-<counter>" from the key's counter of the current month
// (business zone), drawn on the handle; a failure reads "<prefix> number
// sequence: <cause>".
std::string DrawMonthlyNumber(const Seq& seq, const timeutil::BusinessClock& clock,
                              std::string_view key, std::string_view prefix, database::DBTX* db);

// One line to price, and its priced form. Prices are always resolved by the
// server: a client's unit price is never used.
struct PriceRequest {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
  std::optional<int64_t> customer_id;
};
struct PricedLine {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  std::optional<int64_t> unit_id;
  std::string unit_name;
  std::string unit_symbol;
  Decimal conversion_factor;
  Decimal unit_price;
  Decimal min_purchase;
  Decimal quantity;
  Decimal base_quantity;
  std::string membership_tier;
  Decimal membership_discount_amount;
};
// The pricing port: the lines in the order of the requests, priced inside the
// caller's transaction; its error names the failing line.
using PriceResolver = std::function<std::vector<PricedLine>(
    const Context& ctx, database::DBTX& db, const std::vector<PriceRequest>& requests)>;

// Called after an order's confirmation (or a settlement that confirms it) has
// committed; its error is logged by the caller and never undoes the change.
using ConfirmHook = std::function<void(const Context& ctx, int64_t order_id)>;

// Called after a fulfilment step has committed, with the order as read back,
// the status it had before and the new one. Never for a refused step, nor
// for confirmation or cancellation; it must not fail its caller.
using StatusChangeHook = std::function<void(const Context& ctx, const SalesOrder& order,
                                            std::string_view old_status,
                                            std::string_view new_status)>;

// Voucher redemption, for the checkouts, on the caller's transaction. Lock
// holds the voucher of exactly this code until the transaction ends; a
// missing, not available or past-expiry voucher is refused with an error
// wrapping ErrVoucherNotUsable. Its amount is the sale's discount. MarkUsed
// marks the locked voucher used after the sale's rows are written; a
// rollback leaves it available.
class VoucherRedemption {
 public:
  virtual ~VoucherRedemption() = default;
  virtual SalesVoucher LockVoucherForRedemption(database::DBTX& db,
                                                std::string_view code) const = 0;
  virtual void MarkVoucherUsed(database::DBTX& db, int64_t voucher_id) const = 0;
};

// ---- stock movements ----
// One line of an order's movements: the product, on hand before and after
// (the caller has locked and changed the row), and the quantity moved.
struct StockLedgerLine {
  int64_t product_id = 0;
  Decimal before, after, quantity;
};
// A stock-movement writer on the caller's transaction: every line of one
// order in one warehouse at once (in the lines' order), numbered from one draw
// of the movement counter, which the caller makes after it has locked every
// row it changes. No lines, no draw. Its failure ends the caller's transaction.
using StockLedger =
    std::function<void(const Context& ctx, database::DBTX& db, int64_t warehouse_id,
                       int64_t order_id, const std::vector<StockLedgerLine>& lines)>;
// The till's movements, sent with the sale's other writes: `numbers` names the
// counter block the movements of `lines` lines take (today's, read once), the
// sale draws it with its own numbers, and `movements` gives the one statement
// that writes them numbered from `first`, the first value of that block.
struct StockLedgerBatch {
  std::function<seq::Draw(size_t lines)> numbers;
  std::function<database::Statement(const Context& ctx, int64_t warehouse_id, int64_t order_id,
                                    const std::vector<StockLedgerLine>& lines,
                                    const seq::Draw& drawn, int64_t first)>
      movements;
  explicit operator bool() const { return numbers && movements; }
};

// ---- the delivery order of a till sale ----
// What the delivery order of a new sale is made of: the order, its customer
// and warehouse, who made it, and its lines (product, quantity) in line order.
struct SaleDeliveryFacts {
  int64_t order_id = 0;
  int64_t customer_id = 0;
  int64_t warehouse_id = 0;
  int64_t created_by = 0;  // below 1: none
  std::vector<std::pair<int64_t, Decimal>> lines;
};
// The delivery order the confirm hook would make after the sale, written in
// the sale's commit instead: one statement that draws its number (the
// month's shared counter row, then held to the commit) and writes it. None
// when the facts would be refused; the hook then tries after the sale.
using SaleDeliveryDraft =
    std::function<std::optional<database::Statement>(const SaleDeliveryFacts&)>;

// ---- loyalty points ----
// Whether a sale of this customer and total earns no loyalty points, read on
// the sale's transaction: such a sale may be stored with its points settled.
using NoPointsRule = std::function<bool(const Context& ctx, database::DBTX& tx,
                                        int64_t customer_id, const Decimal& total)>;

// ---- cashier shifts (the till's ports) ----
// Served by the cashier shifts; both work only on the caller's transaction
// (no handle is refused) and throw the cashier's own errors, which sales
// meets through FromPort and answers 400 with their text, or the database
// guard's refusal (constraint cashier_shift_open), ErrShiftClosed (409).
class ShiftGuard {
 public:
  virtual ~ShiftGuard() = default;
  // Locks the open shift the signed-in cashier sells on; the lock holds
  // until the caller's transaction ends. Returns the store the locked shift
  // is bound to.
  virtual int64_t LockOpenShift(const Context& ctx, database::DBTX* db, int64_t shift_id) = 0;
};
class RefundDrawer {
 public:
  virtual ~RefundDrawer() = default;
  // Takes a cash refund out of the shift's drawer: a cash_out entry with the
  // note, written on the caller's transaction, which has locked the shift row
  // in its lock phase (the order's shift: Store::LockOrderShift).
  virtual void RecordCashRefund(const Context& ctx, database::DBTX* db, int64_t shift_id,
                                const Decimal& amount, const std::string& note) = 0;
};

// ---- the gateway's QRIS charge (the till's port) ----
// A QRIS charge. expires_at is the zero time when the gateway gave none or
// an unreadable one.
struct QRISResult {
  std::string transaction_id;
  std::string qr_url;
  std::string qr_string;
  TimePoint expires_at{};
};

// Served by the payment gateway flow.
class QrisCharger {
 public:
  virtual ~QrisCharger() = default;
  // ErrGatewayDisabled while the gateway has no server key.
  virtual void RequireGateway() const = 0;
  // Stores the invoice's canonical gateway order id, asks for a QRIS charge
  // of the amount under it and stores the charge's transaction id and expiry
  // on the invoice, each on the pool; the gateway's failure is thrown.
  virtual QRISResult ChargeInvoiceQRIS(const Invoice& invoice, const Decimal& amount) const = 0;
};

// ---- order reads ----
// The order reads other flows rely on, served by the order flow.
class OrderReader {
 public:
  virtual ~OrderReader() = default;
  // The order with its lines, supervisor and invoice, as the caller may see
  // it; ErrNotFound for a missing order and one the caller may not see.
  virtual SalesOrder Get(const Context& ctx, int64_t id) const = 0;
  // The order of the exact number (trimmed, any case) among the caller's
  // visible orders, each line with its returned quantity; ErrNotFound when
  // there is none.
  virtual SalesOrder ForReturnLookup(const Context& ctx, std::string_view number) const = 0;
};

// ---- order approval ----
// Approval and cancellation, served by the order flow; the status route of
// the fulfilment flow reaches them through it.
class OrderApproval {
 public:
  virtual ~OrderApproval() = default;
  // The order as read back after the change.
  virtual SalesOrder Confirm(const Context& ctx, int64_t id) const = 0;
  virtual SalesOrder Cancel(const Context& ctx, int64_t id) const = 0;
};

}  // namespace sales

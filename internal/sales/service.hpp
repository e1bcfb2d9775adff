#pragma once
// The sales service: the rules of sales orders, point-of-sale sales,
// storefront checkout, invoices, payments and the payment gateway. Built once
// at start and shared by all requests; its options are set before the first
// request and never changed after. Failures are thrown as errors::Error (the
// values of errors.hpp, bare or wrapped, or a plain text).
//
// The flows add their operations to the class in blocks of their own.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/errors.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/decimal/decimal.hpp"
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
};

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle (so it rolls back with the caller), or on the pool alone
// when none is given.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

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

// ---- the order's sales person (order API) ----
// The employee id of a user, on a connection of its own (never the caller's
// transaction); throws when there is none. Order entry records a non-zero id
// as the order's sales person and saves the order without one on failure.
using EmployeeLookup = std::function<int64_t(const Context& ctx, int64_t user_id)>;
// ---- invoices, payments and gateway settlement ----
// What the gateway reports of a settled transaction.
struct GatewayReport {
  Decimal gross_amount;
  std::string transaction_id;
  std::string transaction_status;
  std::string payment_type;
};
// kAlreadySettled: another caller booked the invoice or the transaction first;
// nothing was written.
enum class SettleOutcome { kSettled, kAlreadySettled };

// ---- approval and cancellation ----
// A stock-movement writer on the caller's transaction: product, warehouse,
// the order, on hand before and after, and the quantity moved. Its failure
// ends the caller's transaction.
using StockLedger = std::function<void(const Context& ctx, database::DBTX& db,
                                       int64_t product_id, int64_t warehouse_id, int64_t order_id,
                                       const Decimal& before, const Decimal& after,
                                       const Decimal& quantity)>;

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // ALLOW_NEGATIVE_STOCK: stock availability is tested only when negative
  // stock is not allowed. Allowed unless set otherwise.
  Service& WithAllowNegativeStock(bool allow);
  Service& WithPricing(PriceResolver resolver);
  Service& WithOnConfirm(ConfirmHook hook);

  // ---- order API: the sales person lookup and the order reads ----
  Service& WithEmployeeLookup(EmployeeLookup lookup);
  // Declared for the handlers; their bodies come with the order reads.
  // The order with its lines, supervisor and invoice, as the caller may see
  // it; ErrNotFound for a missing order and one the caller may not see.
  SalesOrder Get(const Context& ctx, int64_t id) const;
  // The order of the exact number (trimmed, any case) among the caller's
  // visible orders, each line with its returned quantity; ErrNotFound when
  // there is none.
  SalesOrder ForReturnLookup(const Context& ctx, std::string_view number) const;

  bool AllowNegativeStock() const { return allow_negative_stock_; }
  // The business clock: today's date, month buckets and document dates.
  const timeutil::BusinessClock& clock() const { return clock_; }

  // ---- orders (create, edit, queries, approval, fulfilment) ----

  // ---- numbers, pricing and stock ----
  // Helpers of every operation that numbers documents or writes lines. Those
  // with a handle run in the caller's transaction; none commits, and none
  // writes a stock movement.

  // "<prefix>-<YYYYMM>-<counter>" from the key's counter of the current month
  // (business zone); a failure reads "<prefix> number sequence: <cause>".
  std::string OrderCode(std::string_view key, std::string_view prefix, database::DBTX* db) const;
  // The same, for the payment numbers.
  std::string PrefixedCode(std::string_view key, std::string_view prefix,
                           database::DBTX* db) const;
  // "<key>-<counter>" from the key's never-restarting counter; a failure reads
  // "<key> code sequence: <cause>".
  std::string CustCode(std::string_view key, database::DBTX* db) const;
  // The storefront customer of a buyer who has none: up to 50 codes are tried,
  // skipping codes taken by hand; then ErrCustomerCodeTaken. An empty e-mail
  // is stored as null.
  int64_t CreateBuyerCustomer(database::DBTX& db, const std::string& name,
                              const std::string& email, int64_t user_id) const;

  // ErrItemsRequired for no lines; the installed resolver's answer (or error)
  // unchanged; without one, each product's selling price in its base unit
  // (ErrNotFound for a missing product).
  std::vector<PricedLine> PriceLines(const Context& ctx, database::DBTX& db,
                                     const std::vector<PriceRequest>& requests) const;
  // A non-zero id as given; 0 is the walk-in customer (on the pool), or
  // ErrCustomerRequired when none can be had.
  int64_t ResolveWalkIn(int64_t customer_id) const;

  // The stock row of the pair, locked; a missing row is created at zero
  // first (and goes away if the caller rolls back).
  StockRow LockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id) const;
  // Quantities are in base units. Reserve and the POS deduction refuse with
  // ErrStockInsufficient when negative stock is not allowed and the available
  // quantity (on hand - reserved) is below the request; release floors the
  // reservation at zero; the permissive deduction and restock never refuse.
  void ReserveStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                    const Decimal& quantity) const;
  void ReleaseStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                    const Decimal& quantity) const;
  StockMove DeductPermissiveStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                                  const Decimal& quantity) const;
  StockMove DeductPOSStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                           const Decimal& quantity) const;
  StockMove RestockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                         const Decimal& quantity) const;

  // ---- approval and cancellation ----
  // The movement of each line a cancellation puts back on hand.
  Service& WithCancelLedger(StockLedger ledger);
  // Accepts a draft or submitted order (the approval), stamps the approver,
  // then runs the confirm hook (its failure ignored) and reads the order
  // back. ErrInvalidStatus for any other status.
  SalesOrder Confirm(const Context& ctx, int64_t id) const;
  // Withdraws an unpaid order that has not left the warehouse: stock an
  // order took off hand at placement goes back on hand, reservations are
  // released, unpaid invoices are cancelled. ErrCannotCancel, ErrHasPayments.
  SalesOrder Cancel(const Context& ctx, int64_t id) const;

  // ---- invoices, payments and gateway settlement ----

  // Step 1 of the gateway settlement: the amount to book, the invoice's
  // remaining amount when above 0, else its total. The gateway's gross must
  // equal it rounded to whole units (halves away from zero), else
  // ErrGrossMismatch "...: <source> <gross>, invoice <amount>". Writes nothing.
  static Decimal ReconcileSnapGross(const Invoice& invoice, std::string_view source,
                                    const Decimal& gross);

  // The gateway settlement, the one way a settled gateway payment is booked
  // (notification, status polls, sweep). `invoice` is as the caller read it;
  // `tx` is the caller's open transaction, which this commits, or rolls back
  // when the outcome is already settled or on any error. Lock order: the
  // order row, the invoice row, the shift row (pre-check), the payment. After
  // the commit the confirm hook runs for the invoice's order, its failure
  // ignored. `source` names the caller in a gross mismatch.
  SettleOutcome SettleGatewayPayment(const Context& ctx, Tx& tx, const Invoice& invoice,
                                     std::string_view source, const GatewayReport& report) const;

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
  bool allow_negative_stock_ = true;
  PriceResolver pricing_;
  ConfirmHook on_confirm_;
  // order API
  EmployeeLookup employee_lookup_;
  // approval and cancellation
  StockLedger cancel_ledger_;
  // Until the order reads land: the store-scope test and the read-back of an
  // order, standing in for checkScope and Get.
  void ApprovalScope(const Context& ctx, const std::optional<int64_t>& store_id) const;
  SalesOrder ApprovalReadBack(const Context& ctx, int64_t id) const;
};

}  // namespace sales

#pragma once
// The rules every sales flow service is built on: the store port, the
// document counters, the business clock, the negative-stock switch, the
// pricing port, the confirm hook and the voucher redemption, with the
// numbering, pricing and stock helpers over them. The composition root builds
// one and configures it before the first request; every flow service holds
// that one (CoreFlow), read-only, and it never changes after.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/ports.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace sales {

class Core {
 public:
  Core(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // ALLOW_NEGATIVE_STOCK: stock availability is tested only when negative
  // stock is not allowed. Allowed unless set otherwise.
  Core& WithAllowNegativeStock(bool allow);
  Core& WithPricing(PriceResolver resolver);
  Core& WithOnConfirm(ConfirmHook hook);
  // The till and the storefront checkout redeem vouchers through it; a sale
  // with a voucher code is refused while none is installed.
  Core& WithVouchers(std::shared_ptr<const VoucherRedemption> vouchers);

  bool AllowNegativeStock() const { return allow_negative_stock_; }
  // The business clock: today's date, month buckets and document dates.
  const timeutil::BusinessClock& clock() const { return clock_; }
  const std::shared_ptr<Store>& store() const { return store_; }
  // Runs the confirm hook, when one is installed, once an order's
  // confirmation (or a payment that confirms it) has committed; a failure is
  // ignored: the hook logs its own, and what committed stands.
  void RunOnConfirm(const Context& ctx, int64_t order_id) const;
  // The installed redemption; a logic error while none is installed.
  const VoucherRedemption& Vouchers() const;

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
  // Reserve on a row the caller has locked (stockrows::Lock), in memory; the
  // caller writes it back (stockrows::Save).
  void ReserveRow(StockRow& row, const Decimal& quantity) const;
  StockMove DeductPermissiveStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                                  const Decimal& quantity) const;
  // Several counter blocks in one draw on the caller's transaction, taken in
  // the order given; the first value of each. Throws "number sequences: ...".
  std::vector<int64_t> DrawNumbers(database::DBTX& db, std::span<const seq::Draw> draws) const;
  // The same draw sent in one round trip after `before` (a statement that
  // locks nothing): its result, and the first values. A failure of either
  // throws "number sequences: ...".
  std::pair<database::Result, std::vector<int64_t>> IDsAndNumbers(
      database::DBTX& db, database::Statement before, std::span<const seq::Draw> draws) const;
  StockMove DeductPOSStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                           const Decimal& quantity) const;
  // DeductPOSStock for every line of a sale, in line order, with one
  // statement to lock the rows (in product id order, a missing row made
  // first) and one to write them; a product possibly twice.
  std::vector<StockMove> DeductPOSStockLines(
      database::DBTX& db, int64_t warehouse_id,
      std::span<const std::pair<int64_t, Decimal>> lines) const;
  StockMove RestockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                         const Decimal& quantity) const;

  // ErrNotFound when the store is set and outside the caller's store scope.
  void CheckScope(const Context& ctx, std::optional<int64_t> store_id) const;

 private:
  // The stock rules' policy under the switch of sales.
  stockrows::Policy StockPolicy() const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
  bool allow_negative_stock_ = true;
  PriceResolver pricing_;
  ConfirmHook on_confirm_;
  std::shared_ptr<const VoucherRedemption> vouchers_;
};

// The base of every flow service: the one shared Core, read-only, with its
// store and clock at hand.
class CoreFlow {
 public:
  explicit CoreFlow(std::shared_ptr<const Core> core);

  const Core& core() const { return *core_; }
  const timeutil::BusinessClock& clock() const { return clock_; }

 protected:
  std::shared_ptr<const Core> core_;
  std::shared_ptr<Store> store_;
  timeutil::BusinessClock clock_;
};

}  // namespace sales

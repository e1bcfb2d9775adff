#pragma once
// The point-of-sale flow: the till's checkout, the void of a till sale and
// the till payment of an open sale or a storefront pickup order. Orders are
// read back through the OrderReader port of the order flow, and a QRIS sale
// is charged through the QrisCharger port of the gateway flow. Failures are
// thrown as errors::Error (the values of errors.hpp, bare or wrapped, or a
// plain text).
#include <boost/describe/class.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/core.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"
#include "pkg/fiber/fiber.hpp"

namespace sales {

// One checkout line; the unit price is read and ignored (the server prices).
struct POSItemInput {
  int64_t product_id = 0;  // 0: the line is skipped
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
  Decimal unit_price;
};
// The checkout body, as the lenient reader fills it (pos/handler.hpp).
struct POSInput {
  int64_t customer_id = 0;  // 0: the walk-in customer
  std::optional<int64_t> warehouse_id;  // read, never used: the store's warehouse is
  std::string payment_method;
  std::optional<Decimal> cash_received;
  std::vector<POSItemInput> items;
  std::optional<int64_t> shift_id;
  std::optional<int64_t> store_id;
  std::optional<Decimal> discount_amount;
  std::optional<std::string> voucher_code;
  std::optional<std::string> notes;
  std::string fulfillment_mode;
  std::optional<std::string> shipping_address;
};
// The checkout's answer: the order read back and the invoice as written.
struct POSResult {
  SalesOrder sales_order;
  Invoice invoice;
};
BOOST_DESCRIBE_STRUCT(POSResult, (), (sales_order, invoice))

}  // namespace sales

namespace sales::pos {

// Checkouts of one server in the database at once. Every sale ends on the
// company's shared number counters, one sale after the other; more sales at
// once than this only lengthen the queue on those rows, where each waiter
// holds a connection and its stock rows and arrival order is not kept.
inline constexpr int kCheckoutsAtOnce = 8;

// What a till cannot work without: the cashier shifts' ports. Required: the
// constructor refuses a missing one (std::invalid_argument), so a server
// wired without them never starts, and no sale meets their absence.
struct TillPorts {
  std::shared_ptr<ShiftGuard> shift_guard;
  std::shared_ptr<RefundDrawer> refund_drawer;
};

class Service : public CoreFlow {
 public:
  Service(std::shared_ptr<const Core> core, std::shared_ptr<const OrderReader> orders,
          std::shared_ptr<const QrisCharger> qris, TillPorts till);

  // The stock-out movements of a checkout, sent with its other writes;
  // without it a sale writes none.
  Service& WithPOSLedgerBatch(StockLedgerBatch ledger);
  // The stock-in movement of each line a void puts back on hand.
  Service& WithVoidLedger(StockLedger ledger);
  // How many checkouts work in the database at once (kCheckoutsAtOnce by
  // default); a gate may be shared by several services.
  Service& WithCheckoutGate(std::shared_ptr<fiber::Gate> gate);
  // A sale the rule finds earns nothing is stored with its points settled,
  // so the confirm hook has no claim of its own to commit for it. Unset: the
  // hook settles every sale's points.
  Service& WithNoPointsRule(NoPointsRule rule);
  // A sale that the confirm hook would give a delivery order writes it in
  // its own commit, one commit fewer. Unset: the hook makes it after.
  Service& WithSaleDelivery(SaleDeliveryDraft draft);
  // The cashier shifts' ports it was built with.
  ShiftGuard* shift_guard() const { return shift_guard_.get(); }
  RefundDrawer* refund_drawer() const { return refund_drawer_.get(); }

  // One till sale in one transaction: store and shift binding, server
  // prices, a manual discount or a voucher, stock out of the store's
  // warehouse, the order, invoice and (but for qris) payment. After the
  // commit the confirm hook runs and, for qris, the charge is requested; a
  // failure there is thrown while the sale stays recorded.
  POSResult ProcessPOS(const Context& ctx, const POSInput& in) const;
  // Voids a confirmed or invoiced pos sale (admin or owner): restock of what
  // returns have not brought back, with movements; a reversing payment of what
  // was paid and not refunded by returns, in the order's derived method; a
  // drawer refund of it for cash; the order cancelled. ErrInvalidStatus when
  // every unit was returned already.
  SalesOrder VoidPOS(const Context& ctx, int64_t id, std::string_view reason) const;
  // A payment taken at the till for an open pos sale or a storefront pickup
  // order; creates the invoice when the order has no open one.
  SalesOrder PayPOSPickup(const Context& ctx, int64_t id, std::string_view method,
                          std::string_view reference) const;

 private:
  // The phases of a till sale, in the order ProcessPOS runs them (service.cpp).
  struct SaleFacts;
  struct PricedSale;
  struct SaleNumbers;
  struct SaleWritten;
  SaleFacts CheckSale(const Context& ctx, const POSInput& in) const;
  void LockSaleShift(const Context& ctx, database::Tx& tx, const POSInput& in,
                     const SaleFacts& facts) const;
  PricedSale PriceSale(const Context& ctx, database::Tx& tx, const POSInput& in,
                       const SaleFacts& facts) const;
  void TakeSaleStock(database::Tx& tx, const SaleFacts& facts, PricedSale& sale) const;
  SaleNumbers DrawSaleNumbers(database::Tx& tx, const SaleFacts& facts,
                              const PricedSale& sale) const;
  SaleWritten WriteSale(const Context& ctx, database::Tx& tx, const POSInput& in,
                        const SaleFacts& facts, PricedSale& sale, const SaleNumbers& n) const;
  POSResult AfterSale(const Context& ctx, const SaleFacts& facts, const PricedSale& sale,
                      const SaleWritten& written, fiber::GatePass& slot) const;
  // The refund of a void: a negative payment on the locked invoice, with its
  // number drawn here, and the cash back out of the shift's drawer.
  void WriteVoidRefund(const Context& ctx, database::DBTX& db, const GetSalesOrderByIDRow& row,
                       const Invoice& inv, const Decimal& refund, const std::string& why,
                       std::optional<int64_t> user) const;
  std::shared_ptr<const OrderReader> orders_;
  std::shared_ptr<const QrisCharger> qris_;
  StockLedgerBatch pos_ledger_;
  StockLedger void_ledger_;
  std::shared_ptr<ShiftGuard> shift_guard_;
  std::shared_ptr<RefundDrawer> refund_drawer_;
  std::shared_ptr<fiber::Gate> checkout_gate_;
  NoPointsRule no_points_;
  SaleDeliveryDraft sale_delivery_;
};

}  // namespace sales::pos

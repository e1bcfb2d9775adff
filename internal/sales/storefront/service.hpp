#pragma once
// The storefront flow: the cart's order placer turns a cart into an order
// inside the cart's transaction, and the buyer records the payment of its own
// storefront order. Orders are read back through the OrderReader port of the
// order flow; vouchers are redeemed through the shared VoucherRedemption
// port. Failures are thrown as errors::Error (the values of errors.hpp, bare
// or wrapped, or a plain text).
#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/core.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"

namespace sales {

// One line of a storefront checkout; no unit selects the product's base unit.
struct CheckoutItemInput {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
};
// What the cart's order placer passes to place a storefront order.
struct CheckoutInput {
  int64_t user_id = 0;
  std::string name;
  std::string email;
  int64_t warehouse_id = 0;  // 0: none
  std::optional<int64_t> store_id;
  std::string payment_method;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::vector<CheckoutItemInput> items;
  std::optional<std::string> voucher_code;
};
// The body of the buyer's payment.
struct PayCheckoutInput {
  std::string payment_method;
};
BOOST_DESCRIBE_STRUCT(PayCheckoutInput, (), (payment_method))
// The answer of the buyer's payment: the order read back and the invoice paid.
struct PayCheckoutResult {
  SalesOrder sales_order;
  Invoice invoice;
};
BOOST_DESCRIBE_STRUCT(PayCheckoutResult, (), (sales_order, invoice))

}  // namespace sales

namespace sales::storefront {

class Service : public CoreFlow {
 public:
  Service(std::shared_ptr<const Core> core, std::shared_ptr<const OrderReader> orders);

  // The stock-out movement of each checkout line, as at the till.
  Service& WithPOSLedger(StockLedger ledger);

  // Places a storefront order inside the caller's transaction (the cart's),
  // never committing or rolling it back: the buyer's customer (created on the
  // first checkout), the store and warehouse, server prices, the voucher, the
  // order and its lines in ascending product id with their stock deducted.
  SalesOrder PlaceCheckoutInTx(const Context& ctx, database::DBTX& db,
                               const CheckoutInput& in) const;
  // The buyer pays its own storefront order: a paid invoice (new, or the open
  // one marked paid), one payment and the order's paid amount in one
  // transaction, then the confirm hook and the order read back.
  PayCheckoutResult PayCheckout(const Context& ctx, int64_t order_id, int64_t user_id,
                                std::string_view method) const;

 private:
  // The voucher of a checkout, locked and checked in the caller's
  // transaction: its amount; then marked used once the order is written.
  Decimal RedeemCheckoutVoucher(database::DBTX& db, const std::string& code,
                                int64_t& voucher_id) const;
  void MarkCheckoutVoucherUsed(database::DBTX& db, int64_t voucher_id) const;
  // The stock-out movements of a checkout's lines (one draw of their
  // counter), when a ledger is installed.
  void RecordCheckoutMovements(const Context& ctx, database::DBTX& db, int64_t warehouse_id,
                               int64_t order_id, const std::vector<StockLedgerLine>& lines) const;
  // The phases of a checkout, in the order PlaceCheckoutInTx runs them.
  struct CheckoutPlace {
    std::optional<int64_t> store_id;
    int64_t warehouse_id = 0;
  };
  // The store and warehouse: the one asked for, else the first active store's.
  CheckoutPlace CheckoutPlaceOf(database::DBTX& db, const CheckoutInput& in) const;
  // The buyer's customer, created on its first checkout.
  int64_t CheckoutCustomer(database::DBTX& db, const CheckoutInput& in) const;
  // The lines at server prices, as the order will store them.
  std::vector<SOItem> PriceCheckoutLines(const Context& ctx, database::DBTX& db,
                                         const CheckoutInput& in, int64_t customer_id) const;
  // The lines written in ascending product id with their stock taken off the
  // locked rows; the movements to record.
  std::vector<StockLedgerLine> WriteCheckoutLines(database::DBTX& db, int64_t order_id,
                                                  std::vector<SOItem>& lines,
                                                  StockRows& rows) const;

  std::shared_ptr<const OrderReader> orders_;
  StockLedger pos_ledger_;
};

}  // namespace sales::storefront

#pragma once
// The storefront cart: one cart per buyer with one line per product, priced
// afresh for the buyer on every read, and its checkout into a sales order
// that is replay-safe through a receipt written in the order's transaction.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cart/model.hpp"
#include "internal/cart/store.hpp"

namespace cart {

// Prices the lines for the buyer; no lines (and no error) leaves the view
// unpriced, e.g. for a buyer without a customer record.
using LinePricer = std::function<std::vector<PricedCartLine>(int64_t user_id,
                                                             const std::vector<PlacedItem>& items)>;

// Places the order inside the checkout's transaction, never committing it.
using OrderPlacer = std::function<PlacedOrder(
    database::DBTX& tx, int64_t user_id, const std::string& user_name,
    const std::string& user_email, const CheckoutInput& in, const std::vector<PlacedItem>& items)>;

// Called after the checkout committed, with the new order's id.
using AfterPlace = std::function<void(int64_t order_id)>;

class Service {
 public:
  // The order placer is required (std::invalid_argument without one): a cart
  // always checks out.
  Service(std::shared_ptr<Store> store, OrderPlacer placer);

  // Optional: none leaves every view unpriced, as for a buyer the pricer
  // gives no lines.
  Service& WithLinePricer(LinePricer pricer);
  // Optional: none runs nothing after a checkout.
  Service& WithAfterPlace(AfterPlace hook);

  // Creates the cart when the user has none.
  CartView GetCart(int64_t user_id) const;
  CartView AddItem(int64_t user_id, const std::string& sku, const Decimal& quantity) const;
  CartView UpdateQuantity(int64_t user_id, int64_t product_id, const Decimal& quantity) const;
  CartView RemoveItem(int64_t user_id, int64_t product_id) const;
  // Creates no cart when the user has none.
  void ClearCart(int64_t user_id) const;

  // The whole cart into one order; a repeat of a key answers its receipt.
  PlacedOrder Checkout(int64_t user_id, const std::string& user_name, const std::string& user_email,
                       const CheckoutInput& in) const;

 private:
  CartView ViewOf(const Cart& c) const;
  void ApplyPricing(CartView& view) const;

  std::shared_ptr<Store> store_;
  OrderPlacer placer_;
  LinePricer pricer_;
  AfterPlace after_place_;
};

}  // namespace cart

/*
 * Reads and changes a user's cart through the store and turns it into an order. The item calls
 * change one line and then answer by reading the cart again through GetCart, so the returned view
 * shows stored state. Pricing is an optional layer over that view: the lines are loaded first,
 * then the pricer's results are matched to them by product. Checkout runs on one transaction, in
 * which locking the cart, looking up the receipt, placing the order, emptying the cart and saving
 * the receipt must keep that order before the commit.
 */
#include "internal/cart/service.hpp"

#include <openssl/evp.h>

#include <exception>
#include <map>
#include <stdexcept>

#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/caught.hpp"

namespace cart {
namespace {

// Zero is refused along with negatives, so a line leaves the cart through RemoveItem and not by a
// quantity of 0.
void RequirePositive(const Decimal& quantity) {
  if (!quantity.IsPositive()) throw errors::New(ErrInvalidQuantity);
}

std::vector<PlacedItem> PlacedItemsOf(const std::vector<CartItemRow>& rows) {
  std::vector<PlacedItem> items;
  items.reserve(rows.size());
  for (const CartItemRow& r : rows) items.push_back({r.product_id, r.quantity});
  return items;
}

// An absent value becomes null and an empty string a pair of quotes, so the two give different
// fingerprints.
void WriteOptionalText(const std::optional<std::string>& v, std::string& out) {
  if (v) {
    jsonx::WriteString(*v, out);
  } else {
    out += "null";
  }
}

}  // namespace

// The members are written in a fixed order without spaces; any change to this text changes the
// digest, and a repeated checkout would no longer match its stored receipt. The idempotency key
// stays out because it selects the receipt, while the digest tells whether the request is the
// same.
std::string Fingerprint(const CheckoutInput& in) {
  std::string text = "{\"warehouse_id\":" + std::to_string(in.warehouse_id);
  text += ",\"payment_method\":";
  jsonx::WriteString(in.payment_method, text);
  text += ",\"shipping_address\":";
  WriteOptionalText(in.shipping_address, text);
  text += ",\"notes\":";
  WriteOptionalText(in.notes, text);
  text += ",\"voucher_code\":";
  WriteOptionalText(in.voucher_code, text);
  text += '}';

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw errors::Text("checkout fingerprint: sha256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0x3f becomes "3f", and the 32 bytes of SHA-256 give 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

Service::Service(std::shared_ptr<Store> store, OrderPlacer placer)
    : store_(std::move(store)), placer_(std::move(placer)) {
  // Tests the member, since the parameter has already been moved from.
  if (!placer_) throw std::invalid_argument("cart: the order placer is required");
}

Service& Service::WithLinePricer(LinePricer pricer) {
  pricer_ = std::move(pricer);
  return *this;
}

Service& Service::WithAfterPlace(AfterPlace hook) {
  after_place_ = std::move(hook);
  return *this;
}

CartView Service::ViewOf(const Cart& c) const {
  CartView view;
  view.id = c.id;
  view.user_id = c.user_id;
  view.created_at = c.created_at;
  view.updated_at = c.updated_at;
  for (const CartItemRow& r : store_->ListCartItems(c.id)) {
    ItemView item;
    item.id = r.id;
    item.cart_id = r.cart_id;
    item.product_id = r.product_id;
    item.quantity = r.quantity;
    item.product = {r.product_id_2, r.code, r.name, r.selling_price, r.image.value_or("")};
    view.items.push_back(std::move(item));
  }
  ApplyPricing(view);
  return view;
}

// Fills the discounts, line totals and summary in place; every early return leaves the view as
// ViewOf built it.
void Service::ApplyPricing(CartView& view) const {
  if (!pricer_ || view.items.empty()) return;
  std::vector<PlacedItem> items;
  items.reserve(view.items.size());
  for (const ItemView& i : view.items) items.push_back({i.product_id, i.quantity});
  std::vector<PricedCartLine> priced;
  try {
    priced = pricer_(view.user_id, items);
  } catch (const std::exception& e) {
    // A cart that cannot be priced is still shown, unpriced.
    logger::WarnCaught("cart_not_priced", e);
    return;
  }
  if (priced.empty()) return;
  // The pointers refer into priced, which must stay unchanged while the map is used. If a product
  // comes back twice, its last line wins.
  std::map<int64_t, const PricedCartLine*> by_product;
  for (const PricedCartLine& p : priced) by_product[p.product_id] = &p;

  CartSummary sum;
  for (ItemView& i : view.items) {
    // The subtotal is taken at the selling price, before discounts. Two units at 10000 that the
    // pricer returns with a discount of 2000 and a subtotal of 18000 add 20000 here, 2000 to the
    // discount and 18000 to the total.
    sum.subtotal = sum.subtotal + i.product.selling_price * i.quantity;
    auto it = by_product.find(i.product_id);
    if (it == by_product.end()) continue;
    i.membership_discount = it->second->membership_discount;
    i.subtotal = it->second->subtotal;
    sum.membership_discount = sum.membership_discount + it->second->membership_discount;
    sum.total = sum.total + it->second->subtotal;
  }
  view.summary = sum;
}

CartView Service::GetCart(int64_t user_id) const {
  Cart c;
  try {
    // Looks for the cart before creating one, because GetOrCreateCart also moves updated_at, which
    // a plain read should leave alone.
    c = store_->GetCartByUserID(user_id);
  } catch (const std::exception& e) {
    if (!errors::Is(e, ErrCartNotFound)) throw;
    c = store_->GetOrCreateCart(user_id);
    CartView fresh;
    fresh.id = c.id;
    fresh.user_id = c.user_id;
    fresh.created_at = c.created_at;
    fresh.updated_at = c.updated_at;
    return fresh;
  }
  return ViewOf(c);
}

CartView Service::AddItem(int64_t user_id, const std::string& sku, const Decimal& quantity) const {
  RequirePositive(quantity);
  // Resolved before the cart is touched, so an unknown SKU creates no cart.
  const int64_t product_id = store_->GetProductBySKU(sku);
  const Cart c = store_->GetOrCreateCart(user_id);
  store_->AddOrUpdateItem(c.id, product_id, quantity);
  return GetCart(user_id);
}

CartView Service::UpdateQuantity(int64_t user_id, int64_t product_id,
                                 const Decimal& quantity) const {
  RequirePositive(quantity);
  const Cart c = store_->GetCartByUserID(user_id);
  store_->UpdateItemQuantity(c.id, product_id, quantity);
  return GetCart(user_id);
}

CartView Service::RemoveItem(int64_t user_id, int64_t product_id) const {
  const Cart c = store_->GetCartByUserID(user_id);
  store_->RemoveItem(c.id, product_id);
  return GetCart(user_id);
}

void Service::ClearCart(int64_t user_id) const {
  Cart c;
  try {
    c = store_->GetCartByUserID(user_id);
  } catch (const std::exception& e) {
    // No cart already means nothing to clear; other failures still reach the caller.
    if (errors::Is(e, ErrCartNotFound)) return;
    throw;
  }
  store_->ClearCart(c.id);
}

PlacedOrder Service::Checkout(int64_t user_id, const std::string& user_name,
                              const std::string& user_email, const CheckoutInput& in) const {
  // Rolled back by its destructor on every way out that does not commit.
  std::unique_ptr<Tx> tx = store_->Begin();
  Cart c;
  try {
    // A second checkout by the same user waits here until the first one ends, so the two cannot
    // order the same lines.
    c = store_->LockCartTx(*tx, user_id);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrCartNotFound)) throw errors::New(ErrCartEmpty);
    throw;
  }
  const std::string fingerprint = Fingerprint(in);
  // A finished checkout of this key answers from its receipt, cart empty or not.
  if (!in.idempotency_key.empty()) {
    if (std::optional<PlacedOrder> stored =
            store_->CheckoutReceiptTx(*tx, user_id, in.idempotency_key, fingerprint)) {
      // Nothing has been written yet; this only ends the transaction and frees the cart row.
      tx->Rollback();
      return *stored;
    }
  }
  const std::vector<CartItemRow> rows = store_->ListCartItemsTx(*tx, c.id);
  if (rows.empty()) throw errors::New(ErrCartEmpty);

  PlacedOrder order = placer_(*tx, user_id, user_name, user_email, in, PlacedItemsOf(rows));
  store_->ClearCartTx(*tx, c.id);
  if (!in.idempotency_key.empty()) {
    store_->SaveCheckoutReceiptTx(*tx, user_id, in.idempotency_key, fingerprint, order);
  }
  tx->Commit();
  // Runs only for a newly placed order, since a replayed receipt has returned earlier.
  if (after_place_) after_place_(order.id);
  return order;
}

}  // namespace cart

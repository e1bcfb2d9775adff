/*
 * Runs the cart's SQL and turns rows into records. The line changes open their own transaction
 * through BeginCartMutation, which locks the cart row first, so writers to one cart take turns.
 * The methods ending in Tx work on a transaction the caller owns and leave the commit to it, which
 * lets a checkout empty the cart and store its receipt together. A missing row is thrown as one of
 * the cart's own errors, and a transaction dropped that way rolls back.
 */
#include <exception>

#include "internal/cart/store.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/jsonx/describe.hpp"

namespace cart {
namespace {

// DO UPDATE is needed for the RETURNING: with DO NOTHING an existing cart would give no row to
// scan. As a result, fetching an existing cart also moves its updated_at.
constexpr std::string_view kGetOrCreateCart =
    "INSERT INTO carts (user_id) VALUES ($1) "
    "ON CONFLICT (user_id) DO UPDATE SET updated_at = now() "
    "RETURNING id, user_id, created_at, updated_at";

constexpr std::string_view kGetCartByUserID =
    "SELECT id, user_id, created_at, updated_at FROM carts WHERE user_id = $1";

// The cart row is locked rather than its lines, since a product added for the first time has no
// line to lock yet.
constexpr std::string_view kLockCartByID = "SELECT id FROM carts WHERE id = $1 FOR UPDATE";

constexpr std::string_view kLockCartByUserID =
    "SELECT id, user_id, created_at, updated_at FROM carts WHERE user_id = $1 FOR UPDATE";

constexpr std::string_view kProductIDBySKU =
    "SELECT id FROM products WHERE code = $1 AND deleted_at IS NULL";

constexpr std::string_view kProductExistsByID =
    "SELECT EXISTS (SELECT 1 FROM products WHERE id = $1 AND deleted_at IS NULL)";

// Retired products are not filtered out, so their lines stay visible. The id settles the order of
// lines created at the same moment.
constexpr std::string_view kListCartItemsByCartID =
    "SELECT ci.id, ci.cart_id, ci.product_id, ci.quantity, ci.created_at, ci.updated_at, "
    "p.id AS product_id_2, p.code, p.name, p.selling_price, p.image "
    "FROM cart_items ci JOIN products p ON p.id = ci.product_id "
    "WHERE ci.cart_id = $1 ORDER BY ci.created_at, ci.id";

// On conflict the stored amount and the new one are summed, 2 then 3 giving 5. created_at is left
// alone, so the line keeps its place in the list.
constexpr std::string_view kAddOrUpdateCartItem =
    "INSERT INTO cart_items (cart_id, product_id, quantity, created_at, updated_at) "
    "VALUES ($1, $2, $3, now(), now()) "
    "ON CONFLICT (cart_id, product_id) DO UPDATE "
    "SET quantity = cart_items.quantity + EXCLUDED.quantity, updated_at = now() "
    "RETURNING id, cart_id, product_id, quantity, created_at, updated_at";

constexpr std::string_view kUpdateCartItemQuantity =
    "UPDATE cart_items SET quantity = $3, updated_at = now() "
    "WHERE cart_id = $1 AND product_id = $2";

constexpr std::string_view kDeleteCartItem =
    "DELETE FROM cart_items WHERE cart_id = $1 AND product_id = $2";

constexpr std::string_view kClearCartItems = "DELETE FROM cart_items WHERE cart_id = $1";

constexpr std::string_view kGetCheckoutReceipt =
    "SELECT fingerprint, response::text FROM checkout_receipts "
    "WHERE user_id = $1 AND idempotency_key = $2";

constexpr std::string_view kSaveCheckoutReceipt =
    "INSERT INTO checkout_receipts (user_id, idempotency_key, fingerprint, sales_order_id, "
    "response) VALUES ($1, $2, $3, $4, $5::jsonb)";

}  // namespace

Cart Repository::GetOrCreateCart(int64_t user_id) {
  return database::Scan<Cart>(pool_->QueryRow(kGetOrCreateCart, user_id));
}

Cart Repository::GetCartByUserID(int64_t user_id) {
  auto c = database::ScanFirst<Cart>(pool_->Query(kGetCartByUserID, user_id));
  if (!c) throw errors::New(ErrCartNotFound);
  return *c;
}

int64_t Repository::GetProductBySKU(const std::string& sku) {
  database::Result res = pool_->Query(kProductIDBySKU, sku);
  if (res.Rows() == 0) throw errors::New(ErrProductNotFound);
  return res.Int64(0, 0);
}

std::vector<CartItemRow> Repository::ListCartItems(int64_t cart_id) {
  return database::ScanAll<CartItemRow>(pool_->Query(kListCartItemsByCartID, cart_id));
}

// Gives back an open transaction holding the cart lock; the caller must Commit, or its change is
// lost.
std::unique_ptr<Tx> Repository::BeginCartMutation(int64_t cart_id) {
  auto tx = pool_->Begin();
  // The destructor rolls back when the lock cannot be taken.
  tx->Query(kLockCartByID, cart_id);
  return tx;
}

CartItem Repository::AddOrUpdateItem(int64_t cart_id, int64_t product_id, const Decimal& quantity) {
  auto tx = BeginCartMutation(cart_id);
  // Repeats the lookup's rule inside the transaction, in case the product was retired after its id
  // was found.
  if (!tx->QueryRow(kProductExistsByID, product_id).Bool(0)) {
    throw errors::New(ErrProductNotFound);
  }
  CartItem item =
      database::Scan<CartItem>(tx->QueryRow(kAddOrUpdateCartItem, cart_id, product_id, quantity));
  tx->Commit();
  return item;
}

void Repository::UpdateItemQuantity(int64_t cart_id, int64_t product_id, const Decimal& quantity) {
  auto tx = BeginCartMutation(cart_id);
  // Zero rows changed means the cart has no line for this product.
  if (tx->Exec(kUpdateCartItemQuantity, cart_id, product_id, quantity) == 0) {
    throw errors::New(ErrCartItemNotFound);
  }
  tx->Commit();
}

void Repository::RemoveItem(int64_t cart_id, int64_t product_id) {
  auto tx = BeginCartMutation(cart_id);
  if (tx->Exec(kDeleteCartItem, cart_id, product_id) == 0) {
    throw errors::New(ErrCartItemNotFound);
  }
  tx->Commit();
}

// Clearing a cart without lines succeeds, unlike RemoveItem, which throws when nothing was
// deleted.
void Repository::ClearCart(int64_t cart_id) {
  auto tx = BeginCartMutation(cart_id);
  tx->Exec(kClearCartItems, cart_id);
  tx->Commit();
}

std::unique_ptr<Tx> Repository::Begin() { return pool_->Begin(); }

// Takes the same row lock as BeginCartMutation and holds it until the caller's transaction ends,
// so adds and removals wait meanwhile.
Cart Repository::LockCartTx(database::DBTX& db, int64_t user_id) {
  auto c = database::ScanFirst<Cart>(db.Query(kLockCartByUserID, user_id));
  if (!c) throw errors::New(ErrCartNotFound);
  return *c;
}

// No receipt gives none, a receipt with another fingerprint throws ErrKeyReused, and a matching
// one gives back the stored order.
std::optional<PlacedOrder> Repository::CheckoutReceiptTx(database::DBTX& db, int64_t user_id,
                                                         const std::string& key,
                                                         const std::string& fingerprint) {
  database::Result res = db.Query(kGetCheckoutReceipt, user_id, key);
  if (res.Rows() == 0) return std::nullopt;
  if (res.Text(0, 0) != fingerprint) throw errors::New(ErrKeyReused);
  boost::system::error_code ec;
  const boost::json::value stored = jsonx::ParseFirst(res.Text(0, 1), ec);
  if (ec) throw errors::Text("checkout receipt: stored response is not JSON");
  // jsonb does not keep member order, so the answer is rebuilt through PlacedOrder instead of
  // passing the stored text on.
  return jsonx::Read<PlacedOrder>(stored);
}

std::vector<CartItemRow> Repository::ListCartItemsTx(database::DBTX& db, int64_t cart_id) {
  return database::ScanAll<CartItemRow>(db.Query(kListCartItemsByCartID, cart_id));
}

void Repository::ClearCartTx(database::DBTX& db, int64_t cart_id) {
  db.Exec(kClearCartItems, cart_id);
}

// Must run on the transaction that placed the order, so that order and receipt are committed or
// rolled back as one.
void Repository::SaveCheckoutReceiptTx(database::DBTX& db, int64_t user_id, const std::string& key,
                                       const std::string& fingerprint, const PlacedOrder& order) {
  db.Exec(kSaveCheckoutReceipt, user_id, key, fingerprint, order.id, jsonx::ToJSON(order));
}

}  // namespace cart

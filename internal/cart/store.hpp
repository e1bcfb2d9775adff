#pragma once
// The cart's storage port and its PostgreSQL repository. Every line change is
// one transaction that first locks the cart row; the checkout locks the same
// row by user for its whole transaction, so the two never interleave.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/cart/model.hpp"
#include "pkg/database/database.hpp"

namespace cart {

// The checkout's transaction; also the database handle its ports take.
using Tx = database::Tx;

class Store {
 public:
  virtual ~Store() = default;

  // ---- on the pool ----
  // The user's cart, created when missing, its updated_at set to now.
  virtual Cart GetOrCreateCart(int64_t user_id) = 0;
  // ErrCartNotFound when the user has none.
  virtual Cart GetCartByUserID(int64_t user_id) = 0;
  // The live product whose code is exactly the SKU; ErrProductNotFound otherwise.
  virtual int64_t GetProductBySKU(const std::string& sku) = 0;
  // Lines with their products (retired ones included), oldest line first.
  virtual std::vector<CartItemRow> ListCartItems(int64_t cart_id) = 0;

  // ---- one cart mutation each (own transaction, cart row locked) ----
  // Inserts the line or adds the quantity to it; ErrProductNotFound for a
  // missing or retired product.
  virtual CartItem AddOrUpdateItem(int64_t cart_id, int64_t product_id,
                                   const Decimal& quantity) = 0;
  // ErrCartItemNotFound when the cart has no line of the product.
  virtual void UpdateItemQuantity(int64_t cart_id, int64_t product_id, const Decimal& quantity) = 0;
  virtual void RemoveItem(int64_t cart_id, int64_t product_id) = 0;
  virtual void ClearCart(int64_t cart_id) = 0;

  // ---- the checkout, on its transaction ----
  virtual std::unique_ptr<Tx> Begin() = 0;
  // The user's cart row locked for update; ErrCartNotFound when none.
  virtual Cart LockCartTx(database::DBTX& db, int64_t user_id) = 0;
  // The stored order of the user's key; none without a receipt; ErrKeyReused
  // when the receipt's fingerprint differs.
  virtual std::optional<PlacedOrder> CheckoutReceiptTx(database::DBTX& db, int64_t user_id,
                                                       const std::string& key,
                                                       const std::string& fingerprint) = 0;
  virtual std::vector<CartItemRow> ListCartItemsTx(database::DBTX& db, int64_t cart_id) = 0;
  virtual void ClearCartTx(database::DBTX& db, int64_t cart_id) = 0;
  virtual void SaveCheckoutReceiptTx(database::DBTX& db, int64_t user_id, const std::string& key,
                                     const std::string& fingerprint, const PlacedOrder& order) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Cart GetOrCreateCart(int64_t user_id) override;
  Cart GetCartByUserID(int64_t user_id) override;
  int64_t GetProductBySKU(const std::string& sku) override;
  std::vector<CartItemRow> ListCartItems(int64_t cart_id) override;
  CartItem AddOrUpdateItem(int64_t cart_id, int64_t product_id, const Decimal& quantity) override;
  void UpdateItemQuantity(int64_t cart_id, int64_t product_id, const Decimal& quantity) override;
  void RemoveItem(int64_t cart_id, int64_t product_id) override;
  void ClearCart(int64_t cart_id) override;

  std::unique_ptr<Tx> Begin() override;
  Cart LockCartTx(database::DBTX& db, int64_t user_id) override;
  std::optional<PlacedOrder> CheckoutReceiptTx(database::DBTX& db, int64_t user_id,
                                               const std::string& key,
                                               const std::string& fingerprint) override;
  std::vector<CartItemRow> ListCartItemsTx(database::DBTX& db, int64_t cart_id) override;
  void ClearCartTx(database::DBTX& db, int64_t cart_id) override;
  void SaveCheckoutReceiptTx(database::DBTX& db, int64_t user_id, const std::string& key,
                             const std::string& fingerprint, const PlacedOrder& order) override;

 private:
  // Begins a transaction and locks the cart row by id.
  std::unique_ptr<Tx> BeginCartMutation(int64_t cart_id);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace cart

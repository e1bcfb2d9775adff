#pragma once
// The purchase-order rules over the OrderStore: the order's amounts,
// approval, cancellation and deletion, the list, and the print-once stamp.
// The service keeps nothing between requests. Failures are thrown as
// errors::Error: the package's kinds, plain texts for the input checks, and
// database errors unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/model.hpp"
#include "internal/purchasing/orders/store.hpp"
#include "internal/purchasing/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace purchasing {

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

class OrderService {
 public:
  OrderService(std::shared_ptr<OrderStore> store, Seq seq, timeutil::BusinessClock loc);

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

  // See Numbering::Code.
  std::string Code(std::string_view key, std::string_view prefix) const {
    return numbers_.Code(key, prefix);
  }
  std::string POCode() const { return Code("po", "PO"); }

 private:
  // The header checks shared by create and update, in their order.
  void CheckHeader(const POInput& in) const;
  // Line checks and the order's amounts, before any transaction.
  Priced Price(const POInput& in) const;

  std::shared_ptr<OrderStore> store_;
  Numbering numbers_;
};

// The keys the purchase-order list sorts by.
const std::vector<std::string_view>& OrderSortKeys();

// Tax rounded to whole amounts and the total after the order discount.
struct Totals {
  Decimal tax_amount;
  Decimal total_amount;
};
Totals ComputeTotals(const Decimal& subtotal, const Decimal& tax_percent,
                     const Decimal& discount_amount);

}  // namespace purchasing

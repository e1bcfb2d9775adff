#pragma once
// The returns flow: sales returns (creation with pro-rata refunds, restock
// and the drawer refund; the reads) and the received-goods proof of an
// order. Orders are read through the OrderReader port of the order flow.
// Failures are thrown as errors::Error (the values of errors.hpp, bare or
// wrapped, or a plain text).
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"
#include "internal/sales/returns.hpp"
#include "internal/sales/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales::returns {

class Service {
 public:
  // The drawer of cash refunds is required (std::invalid_argument without
  // one): a cash refund must leave the drawer of the order's shift.
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock,
          std::shared_ptr<const OrderReader> orders, std::shared_ptr<RefundDrawer> drawer);

  // The movement of each restocked return line; its reference is the return.
  Service& WithReturnLedger(StockLedger ledger);
  // The order reads the returns flow relies on.
  const OrderReader& Orders() const { return *orders_; }

  // Records a return of the order in one transaction: only of goods that left
  // stock for the buyer (shipped, delivered or sold at the till, else
  // ErrInvalidStatus); pro-rata refunds from the order lines' subtotals less
  // the same share of the order's discount, capped at what was paid and not
  // yet refunded; good goods back into the order's warehouse in ascending
  // product id; a cash refund out of the drawer of the order's shift. The
  // order, its invoice and payments stay as they are. The answer's so_number,
  // customer_name and unit symbols are "".
  Return CreateReturn(const Context& ctx, const ReturnInput& in);
  // One return with its lines; ErrNotFound when missing or its order is
  // outside the caller's store scope.
  Return GetReturn(const Context& ctx, int64_t id) const;
  // One page of returns without lines, held to the caller's store scope.
  ReturnPage ListReturns(const Context& ctx, ReturnFilter f) const;
  // Records the photo of the received goods (an uploaded file's path) on an
  // order that is not delivered or cancelled; the order as read back.
  SalesOrder AttachReceivedProof(const Context& ctx, int64_t order_id, std::string_view url);

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
  std::shared_ptr<const OrderReader> orders_;
  StockLedger return_ledger_;
  std::shared_ptr<RefundDrawer> refund_drawer_;
};

}  // namespace sales::returns

#pragma once
// The fulfilment flow: picking, shipped and delivered, and what delivery
// closes. Orders are read back through the OrderReader port of the order
// flow. Failures are thrown as errors::Error (the values of errors.hpp).
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/ports.hpp"

namespace sales::fulfilment {

class Service : public CoreFlow {
 public:
  Service(std::shared_ptr<const Core> core, std::shared_ptr<const OrderReader> orders);

  Service& WithOnStatusChange(StatusChangeHook hook);

  // Moves an order to picking, shipped or delivered in one transaction, as
  // the role rules, the successor table, the counter hand-over of pickup
  // orders and the payment gate allow. Delivery also completes the order's
  // open delivery orders and shipments and settles a cash order (or a fully
  // paid pickup order's invoices). Then the hook runs and the order is read
  // back. ErrNotFound, ErrFulfilmentForbidden, ErrInvalidStatus,
  // ErrUnpaidTransfer.
  SalesOrder AdvanceFulfillment(const Context& ctx, int64_t id, std::string_view target) const;

  const OrderReader& Orders() const { return *orders_; }

 private:
  std::shared_ptr<const OrderReader> orders_;
  StatusChangeHook on_status_change_;
};

}  // namespace sales::fulfilment

#pragma once
// What follows an accepted order: its invoice (finance), its delivery order
// (distribution) and its loyalty points (membership), each through a port that
// stays empty until its subsystem installs it; an empty port skips its step.
// Also the replay for orders that missed a step.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "internal/sales/ports.hpp"
#include "pkg/decimal/decimal.hpp"

namespace database {
class DBTX;
class Pool;
}
namespace logger {
class Logger;
}

namespace sales {

// A step's refusal that only says the step was done already or cannot apply
// (an order invoiced already, one with an open delivery order): the cascade
// goes on without logging it. Ports turn their subsystem's refusals into it.
inline const errors::Kind ErrConfirmStepRefused{"confirm step refused"};

// Finance: the unpaid invoice of a confirmed or delivered order. Throws on
// failure; an order not (or no longer) due is no failure.
using CreateInvoicePort = std::function<void(const Context& ctx, int64_t order_id)>;

// Distribution: one delivery line per order line, quantity in the sold unit.
struct DeliveryLine {
  int64_t product_id = 0;
  decimal::Decimal requested_quantity;
};
struct DeliveryOrderRequest {
  int64_t created_by = 0;  // 0 without a signed-in user
  int64_t sales_order_id = 0;
  int64_t warehouse_id = 0;  // 0 when no warehouse could be found
  std::string priority;
  std::optional<std::string> notes;
  std::vector<DeliveryLine> items;
};
using CreateDeliveryOrderPort =
    std::function<void(const Context& ctx, const DeliveryOrderRequest& request)>;

// Membership: the customer's membership (throws when there is none) and the
// credit of an amount spent, on the transaction that claimed the order's
// points, so the claim and the credit commit together or not at all.
struct MembershipView {
  int64_t id = 0;
  bool is_active = false;
};
struct MembershipPort {
  // Read on the caller's transaction, which holds the pool's connection.
  std::function<MembershipView(const Context& ctx, database::DBTX& tx, int64_t customer_id)>
      by_customer;
  std::function<void(const Context& ctx, database::DBTX& tx, int64_t membership_id,
                     const decimal::Decimal& amount_spent)>
      accrue_points;
  bool Installed() const { return by_customer && accrue_points; }
};

struct CascadeDeps {
  // The order reads. Weak: the order flow holds the hook (through the Core).
  std::weak_ptr<const OrderReader> sales;
  std::shared_ptr<database::Pool> pool;
  CreateInvoicePort create_invoice;
  // The order statuses create_invoice may take; unset: any. An order read in
  // another status skips the step, which would only refuse it.
  std::function<bool(std::string_view status)> invoice_takes;
  CreateDeliveryOrderPort create_delivery_order;
  MembershipPort membership;
  // Where failures are logged; the process logger when none.
  std::shared_ptr<const logger::Logger> log;
};

// The confirm hook. Each step commits on its own; a failure is logged and
// never stops the later steps, and the hook never throws.
ConfirmHook OrderConfirmCascade(CascadeDeps deps);

// The hook's own rule for an order that earns no points (no positive total,
// no customer, no active membership). Unset while membership is not
// installed, so that every order stays unclaimed and the replay credits later.
NoPointsRule NoPointsOnConfirm(MembershipPort membership);

// The replay: storefront orders past confirmation without any delivery order,
// then orders whose points were never claimed, each list by ascending id, one
// order at a time. A list that cannot be read ends the replay. A stop asked
// through the token ends it between two orders, so each order is either
// replayed whole or left for the next start.
void ReplayConfirmCascade(database::Pool& pool, const ConfirmHook& hook,
                          const std::stop_token& stop = {});

}  // namespace sales

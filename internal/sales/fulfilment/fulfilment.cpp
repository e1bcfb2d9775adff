// Fulfilment progression (picking, shipped, delivered) and what delivery
// closes: the order's distribution records and, for cash and fully paid
// pickup orders, its invoices.
#include <exception>
#include <string>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/sales/cod.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/fulfilment/service.hpp"
#include "internal/sales/numbers.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/caught.hpp"

namespace sales::fulfilment {
namespace {

enum class Actor { kBuyer, kWarehouse, kSuperadmin, kCounter, kOther };

Actor ActorOf(const Context& ctx) {
  const std::string_view role = ctx.user ? std::string_view(ctx.user->role) : "";
  if (role == auth::kRoleBuyer || role == "customer" || role == "b2b_client") return Actor::kBuyer;
  if (role == auth::kRoleWarehouse) return Actor::kWarehouse;
  if (role == auth::kRoleAdmin || role == auth::kRoleOwner) return Actor::kSuperadmin;
  if (role == auth::kRoleCashier || role == auth::kRoleStoreManager) return Actor::kCounter;
  return Actor::kOther;
}

bool FullyPaid(const SalesOrder& o) {
  return !o.total_amount.IsZero() && o.paid_amount >= o.total_amount;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (std::string_view v : set) {
    if (s == v) return true;
  }
  return false;
}

// Whether the step from the order's status to the target is one of the
// allowed moves for this actor.
bool StepAllowed(Actor actor, const SalesOrder& o, std::string_view target) {
  if (FulfilmentSuccessor(o.status) == target) return true;
  if (target != kStatusDelivered) return false;
  const bool counter_or_super = actor == Actor::kCounter || actor == Actor::kSuperadmin;
  if (counter_or_super && IsPickupOrder(&o)) {
    if (OneOf(o.status, {kStatusConfirmed, kStatusInvoiced, kStatusPaid, kStatusPicking})) {
      return true;
    }
    // The counter hands over an order that was never approved only when the
    // money is already settled or is taken at the counter.
    if (o.status == kStatusPendingApproval && (IsCashOrder(o.notes) || FullyPaid(o))) return true;
  }
  const bool direct = actor == Actor::kWarehouse || actor == Actor::kSuperadmin;
  return direct && OneOf(o.status, {kStatusPicking, kStatusInvoiced, kStatusConfirmed, kStatusPaid});
}

}  // namespace

Service::Service(std::shared_ptr<const Core> core, std::shared_ptr<const OrderReader> orders)
    : CoreFlow(std::move(core)), orders_(std::move(orders)) {}

Service& Service::WithOnStatusChange(StatusChangeHook hook) {
  on_status_change_ = std::move(hook);
  return *this;
}

SalesOrder Service::AdvanceFulfillment(const Context& ctx, int64_t id,
                                       std::string_view target) const {
  const Actor actor = ActorOf(ctx);
  std::string previous;
  {
    auto tx = store_->Begin();
    const SalesOrder o = OrderFromRow(store_->OrderByIDForUpdate(*tx, id));
    core_->CheckScope(ctx, o.store_id);
    // A buyer only ever confirms receipt; any other step is no order of theirs.
    if (actor == Actor::kBuyer && target != kStatusDelivered) throw errors::New(ErrNotFound);
    const bool role_ok = actor == Actor::kWarehouse || actor == Actor::kSuperadmin ||
                         actor == Actor::kBuyer ||
                         (actor == Actor::kCounter && target == kStatusDelivered);
    if (!role_ok) throw errors::New(ErrFulfilmentForbidden);
    // Unapproved orders stay hidden from the warehouse.
    if (actor == Actor::kWarehouse &&
        (o.status == kStatusDraft || o.status == kStatusPendingApproval)) {
      throw errors::New(ErrNotFound);
    }
    if (!StepAllowed(actor, o, target)) throw errors::New(ErrInvalidStatus);
    if (actor != Actor::kBuyer && IsUpfrontPaymentRequired(&o)) {
      throw errors::New(ErrUnpaidTransfer);
    }

    store_->SetOrderStatus(*tx, id, target);
    if (target == kStatusDelivered) {
      store_->CompleteOrderDeliveries(*tx, id);
      // Judged on the order as it was before the step.
      if (IsCashOrder(o.notes)) {
        store_->SettleOrderPayment(tx.get(), id, o.total_amount);
        // The cash the buyer handed over is a payment the collection sheets
        // and the deposits see, unless a collection recorded it first.
        CODReceipt receipt;
        receipt.payment_date = timeutil::BusinessClock::FormatDate(clock_.Today());
        receipt.reference_number = o.so_number;
        receipt.notes = std::string(kCODPaymentNotes) + o.so_number;
        receipt.next_number = [this, &tx] {
          return core_->PrefixedCode(kSeqPayment, kPrefixPayment, tx.get());
        };
        RecordCashOnDelivery(*tx, id, receipt);
      } else if (IsPickupOrder(&o) && FullyPaid(o)) {
        store_->PayOrderInvoices(*tx, id);
      }
    }
    tx->Commit();
    previous = o.status;
  }
  SalesOrder after = orders_->Get(ctx, id);
  if (on_status_change_) {
    try {
      on_status_change_(ctx, after, previous, target);
    } catch (const std::exception& e) {
      // The step is committed; a notice that fails changes nothing.
      logger::WarnCaught("status_change_hook_failed", e);
    }
  }
  return after;
}

}  // namespace sales::fulfilment

#include "internal/sales/confirm_cascade.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/membership/model.hpp"
#include "internal/sales/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/logger/caught.hpp"

namespace sales {
namespace {

constexpr std::string_view kLowestActiveWarehouse =
    "SELECT id FROM warehouses WHERE is_active = true ORDER BY id ASC LIMIT 1";

// One statement on the pool: whoever flips the flag credits the order.
constexpr std::string_view kClaimPoints =
    "UPDATE sales_orders\n"
    "SET points_accrued = true, updated_at = now()\n"
    "WHERE id = $1 AND points_accrued = false AND status IN ('confirmed', 'invoiced', 'picking', "
    "'shipped', 'delivered', 'paid')\n"
    "RETURNING customer_id, total_amount";

// Whether the order's points are settled already; the flag never goes back.
constexpr std::string_view kPointsSettled = "SELECT points_accrued FROM sales_orders WHERE id = $1";

constexpr std::string_view kOrdersWithoutDelivery =
    "SELECT so.id FROM sales_orders so\n"
    "LEFT JOIN delivery_orders d ON d.sales_order_id = so.id\n"
    "WHERE d.id IS NULL AND so.order_type = 'ecommerce'\n"
    "AND so.status IN ('confirmed', 'invoiced', 'paid', 'picking')\n"
    "ORDER BY so.id ASC";

constexpr std::string_view kOrdersWithoutPoints =
    "SELECT id FROM sales_orders\n"
    "WHERE points_accrued = false\n"
    "AND status IN ('confirmed', 'invoiced', 'picking', 'shipped', 'delivered', 'paid')\n"
    "ORDER BY id ASC";

class Cascade {
 public:
  explicit Cascade(CascadeDeps deps) : d_(std::move(deps)) {}

  void operator()(const Context& ctx, int64_t order_id) const {
    // One committed read of the order decides the invoice step: a status it
    // refuses (an order paid at the till is invoiced already) makes it a
    // no-op whose transaction only reads, as if it had run at that moment.
    // When it does invoice, the delivery order step reads the order again.
    std::optional<SalesOrder> order = Read(ctx, order_id);
    bool wrote = false;
    if (!order || !d_.invoice_takes || d_.invoice_takes(order->status)) {
      Invoice(ctx, order_id);
      order = Read(ctx, order_id);
      wrote = true;
    }
    wrote = DeliveryOrder(ctx, order_id, order) || wrote;
    wrote = PointsMayWrite(ctx) || wrote;
    Points(ctx, order_id);
    // The read still shows the order as it stands: the caller answers with it.
    if (ctx.order_read && order && !wrote) *ctx.order_read = std::move(order);
  }

 private:
  std::shared_ptr<const logger::Logger> Log() const {
    return d_.log ? d_.log : logger::Default();
  }

  void Invoice(const Context& ctx, int64_t order_id) const {
    if (!d_.create_invoice) return;
    try {
      d_.create_invoice(ctx, order_id);
    } catch (const std::exception& e) {
      if (errors::Is(e, ErrConfirmStepRefused)) return;
      Log()->Error("confirm_invoice_failed", {{"order_id", order_id}, {"err", e.what()}});
    } catch (...) {
      Log()->Error("confirm_invoice_failed", {{"order_id", order_id}, {"err", "unknown"}});
    }
  }

  int64_t Warehouse(const SalesOrder& order) const {
    if (order.warehouse_id && *order.warehouse_id > 0) return *order.warehouse_id;
    try {
      auto rows = d_.pool->Query(kLowestActiveWarehouse);
      if (rows.Rows() > 0) return rows.Int64(0, 0);
    } catch (const std::exception& e) {
      // No warehouse: distribution refuses, and that refusal is logged too.
      Log()->Warn("confirm_warehouse_unread", {{"err", e.what()}});
    }
    return 0;
  }

  // The order as the caller may see it; none when it cannot be read.
  std::optional<SalesOrder> Read(const Context& ctx, int64_t order_id) const {
    if (!d_.create_delivery_order) return std::nullopt;
    auto service = d_.sales.lock();
    if (!service) return std::nullopt;
    try {
      return service->Get(ctx, order_id);
    } catch (...) {
      return std::nullopt;
    }
  }

  // Whether it tried to write a delivery order.
  bool DeliveryOrder(const Context& ctx, int64_t order_id,
                     const std::optional<SalesOrder>& read) const {
    if (!d_.create_delivery_order || !read || ctx.delivery_order_written) return false;
    const SalesOrder& order = *read;
    if (IsPickupOrder(&order) || order.items.empty()) return false;

    DeliveryOrderRequest request;
    request.created_by = ctx.user ? ctx.user->id : 0;
    request.sales_order_id = order_id;
    request.priority = "normal";
    request.items.reserve(order.items.size());
    for (const SOItem& line : order.items) {
      request.items.push_back({line.product_id, line.quantity});
    }
    try {
      request.warehouse_id = Warehouse(order);
      d_.create_delivery_order(ctx, request);
    } catch (const std::exception& e) {
      if (errors::Is(e, ErrConfirmStepRefused)) return true;
      Log()->Error("confirm_delivery_order_failed",
                  {{"order_id", order_id}, {"err", e.what()}});
    } catch (...) {
      Log()->Error("confirm_delivery_order_failed",
                  {{"order_id", order_id}, {"err", "unknown"}});
    }
    return true;
  }

  // Whether the points step may write (claim or credit) for this order.
  bool PointsMayWrite(const Context& ctx) const {
    return d_.membership.Installed() && d_.pool && !ctx.points_settled;
  }

  void Points(const Context& ctx, int64_t order_id) const {
    // Unclaimed until membership is wired, so that the replay credits later.
    if (!d_.membership.Installed() || !d_.pool || ctx.points_settled) return;
    // An order stored settled (a till sale that earns nothing) has no claim
    // to make: one read instead of a transaction that would find nothing.
    // A step that fails leaves the order unclaimed: the replay tries again.
    try {
      auto settled = d_.pool->Query(kPointsSettled, order_id);
      if (settled.Rows() == 0 || settled.Bool(0, 0)) return;
    } catch (...) {
      return Failed("confirm_points_settled_unread", order_id);
    }
    // The claim and the credit in one transaction: a stop between them
    // leaves the order unclaimed for the replay, never claimed and uncredited.
    std::unique_ptr<database::Tx> tx;
    int64_t customer_id = 0;
    decimal::Decimal total;
    try {
      tx = d_.pool->Begin();
      auto claimed = tx->Query(kClaimPoints, order_id);
      if (claimed.Rows() == 0) return;
      customer_id = claimed.Int64(0, 0);
      total = decimal::Decimal::Parse(claimed.Text(0, 1));
    } catch (...) {
      return Failed("confirm_points_claim_failed", order_id);
    }
    // Nothing to credit: the claim alone is kept.
    const auto claim_only = [this, &tx, order_id] {
      try {
        tx->Commit();
      } catch (...) {
        Failed("confirm_points_claim_commit_failed", order_id);
      }
    };
    if (customer_id <= 0 || !total.IsPositive()) return claim_only();

    MembershipView membership;
    try {
      membership = d_.membership.by_customer(ctx, *tx, customer_id);
    } catch (const std::exception& e) {
      // No membership: the claim alone is kept. Any other failure rolls
      // back, as a claim without its credit would never be paid.
      if (errors::Is(e, membership::ErrNotFound)) return claim_only();
      return Failed("confirm_points_membership_unread", order_id);
    } catch (...) {
      return Failed("confirm_points_membership_unread", order_id);
    }
    if (!membership.is_active) return claim_only();
    try {
      d_.membership.accrue_points(ctx, *tx, membership.id, total);
      tx->Commit();
    } catch (const std::exception& e) {
      Log()->Error("confirm_points_failed",
                  {{"order_id", order_id}, {"membership_id", membership.id}, {"err", e.what()}});
    } catch (...) {
      Log()->Error("confirm_points_failed",
                  {{"order_id", order_id}, {"membership_id", membership.id}, {"err", "unknown"}});
    }
  }

  // The exception being handled, logged with the order it stopped.
  void Failed(std::string_view step, int64_t order_id) const {
    Log()->Warn(step, {{"order_id", order_id}, {"err", boost::json::string(logger::CaughtText())}});
  }

  CascadeDeps d_;
};

// The ids of one replay list; nullopt when the list cannot be read.
std::optional<std::vector<int64_t>> ReadIDs(database::Pool& pool, std::string_view sql) {
  std::vector<int64_t> ids;
  try {
    auto rows = pool.Query(sql);
    for (int r = 0; r < rows.Rows(); ++r) {
      try {
        ids.push_back(rows.Int64(r, 0));
      } catch (...) {
        logger::WarnCaught("confirm_replay_row_skipped");
      }
    }
  } catch (...) {
    logger::WarnCaught("confirm_replay_list_unread");
    return std::nullopt;
  }
  return ids;
}

}  // namespace

NoPointsRule NoPointsOnConfirm(MembershipPort membership) {
  if (!membership.Installed()) return {};
  return [membership = std::move(membership)](const Context& ctx, database::DBTX& tx,
                                              int64_t customer_id,
                                              const decimal::Decimal& total) {
    if (customer_id <= 0 || !total.IsPositive()) return true;
    // No membership earns nothing; any other failure fails the
    // confirmation (a failed read spoils its transaction anyway).
    try {
      return !membership.by_customer(ctx, tx, customer_id).is_active;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, membership::ErrNotFound)) throw;
      return true;
    }
  };
}

ConfirmHook OrderConfirmCascade(CascadeDeps deps) {
  auto cascade = std::make_shared<const Cascade>(std::move(deps));
  return [cascade](const Context& ctx, int64_t order_id) {
    try {
      (*cascade)(ctx, order_id);
    } catch (...) {
      // Never undoes nor fails the caller's committed change.
      logger::Default()->Error("confirm_cascade_failed",
                               {{"order_id", order_id}, {"err", boost::json::string(logger::CaughtText())}});
    }
  };
}

void ReplayConfirmCascade(database::Pool& pool, const ConfirmHook& hook,
                          const std::stop_token& stop) {
  const Context background;
  for (std::string_view sql : {kOrdersWithoutDelivery, kOrdersWithoutPoints}) {
    if (stop.stop_requested()) return;
    auto ids = ReadIDs(pool, sql);
    if (!ids) return;
    for (int64_t id : *ids) {
      // Only between orders: each step of an order commits on its own.
      if (stop.stop_requested()) return;
      try {
        hook(background, id);
      } catch (...) {
        // The next order still runs.
        logger::WarnCaught("confirm_replay_order_failed");
      }
    }
  }
}

}  // namespace sales

#include "internal/distribution/service.hpp"

#include <algorithm>
#include <boost/json/string.hpp>
#include <exception>

#include "internal/sales/model.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace distribution {
namespace {

constexpr paging::Rules kPaging{.default_per_page = 20, .max_per_page = 100};
// The quantity columns keep two places.
constexpr int32_t kQuantityScale = 2;

constexpr std::string_view kLogSyncFailed = "delivery_order_status_sync_failed";
constexpr std::string_view kLogHydrationFailed = "delivery_order_so_status_unread";

bool ValidPriority(std::string_view p) {
  return p == "low" || p == kPriorityNormal || p == "high" || p == "urgent";
}

}  // namespace

bool IsOpenStatus(std::string_view status) {
  return status != kStatusDelivered && status != kStatusCompleted && status != kStatusCancelled;
}

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc)
    : store_(std::move(store)), seq_(std::move(seq)), loc_(std::move(loc)) {}

std::string Service::Number(date::year_month_day day, int64_t counter) {
  return seq::MonthlyNumber("DO", day, counter);
}

DeliveryOrder Service::CreateDeliveryOrder(const logger::Logger& log, int64_t created_by,
                                           const DOInput& in) const {
  return GetDeliveryOrder(log, CreateDeliveryOrderID(created_by, in));
}

namespace {

// A creation's input as it is written: the priority, the lines rounded and
// in product order, and their total; its refusals thrown.
struct DOWrite {
  std::string priority;
  std::vector<DOItemInput> items;
  Decimal total;
};

DOWrite CheckedInput(const DOInput& in) {
  // A negative id passes here and is not found below.
  if (in.sales_order_id == 0) throw errors::Error(ErrSalesOrderRequired);
  if (in.items.empty()) throw errors::Error(ErrItemsRequired);
  for (const DOItemInput& it : in.items) {
    if (it.product_id == 0) throw errors::Error(ErrItemsRequired);
    if (!it.requested_quantity.IsPositive()) throw errors::Error(ErrQuantityInvalid);
  }
  DOWrite out;
  out.priority = in.priority.empty() ? std::string(kPriorityNormal) : in.priority;
  if (!ValidPriority(out.priority)) throw errors::Error(ErrPriorityInvalid);

  // Rounded once to the column's scale, so that the header is the sum of the
  // lines as stored; a quantity that rounds to 0 is refused by the line's check.
  out.items = in.items;
  for (DOItemInput& it : out.items) {
    it.requested_quantity = it.requested_quantity.Round(kQuantityScale);
    out.total += it.requested_quantity;
  }
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const DOItemInput& a, const DOItemInput& b) {
                     return a.product_id < b.product_id;
                   });
  return out;
}

// A new delivery order's header: a draft of the checked input's total.
DeliveryOrder NewHeader(const DOWrite& w, const DOInput& in, int64_t order_id,
                        int64_t customer_id, int64_t warehouse_id, date::year_month_day today,
                        int64_t created_by) {
  DeliveryOrder h;
  h.sales_order_id = order_id;
  h.customer_id = customer_id;
  h.warehouse_id = warehouse_id;
  h.do_date = today;
  h.priority = w.priority;
  h.status = std::string(kStatusDraft);
  h.requested_quantity = w.total;
  h.remaining_quantity = w.total;
  h.notes = in.notes;
  if (created_by >= 1) h.created_by = created_by;
  return h;
}

}  // namespace

std::optional<database::Statement> Service::DeliveryOrderForNewSale(int64_t created_by,
                                                                    const DOInput& in,
                                                                    int64_t customer_id) const {
  DOWrite w;
  try {
    w = CheckedInput(in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (in.warehouse_id == 0) return std::nullopt;
  const date::year_month_day today = loc_.LocalDate(loc_.Now());
  const DeliveryOrder h =
      NewHeader(w, in, in.sales_order_id, customer_id, in.warehouse_id, today, created_by);
  return store_->NumberedDeliveryOrderStatement(h, w.items, seq::MonthStart(today));
}

int64_t Service::CreateDeliveryOrderID(int64_t created_by, const DOInput& in) const {
  const DOWrite w = CheckedInput(in);

  int64_t id = 0;
  {
    std::unique_ptr<database::Tx> tx = store_->Begin();
    // The order row is held until the commit: creations for one order (by
    // hand or from the cascade) queue here, so the open check below holds.
    // With its lines and the open check, in one round trip.
    const DeliveryChecks checks = store_->LockOrderForDelivery(*tx, in.sales_order_id);
    const std::optional<OrderForDelivery>& order = checks.order;
    if (!order) throw errors::Error(ErrNotFound);
    if (order->status == "draft" || order->status == "cancelled") {
      throw errors::Error(ErrSONotFulfillable);
    }
    const std::vector<int64_t>& products = checks.products;
    for (const DOItemInput& it : in.items) {
      if (std::find(products.begin(), products.end(), it.product_id) == products.end()) {
        throw errors::Error(ErrItemNotOnSalesOrder);
      }
    }
    if (checks.open_delivery_order) throw errors::Error(ErrOpenDeliveryOrder);
    int64_t warehouse_id = in.warehouse_id;
    if (warehouse_id == 0 && order->warehouse_id) warehouse_id = *order->warehouse_id;
    if (warehouse_id == 0) throw errors::Error(ErrWarehouseRequired);

    const date::year_month_day today = loc_.LocalDate(loc_.Now());
    DeliveryOrder h =
        NewHeader(w, in, order->id, order->customer_id, warehouse_id, today, created_by);
    // The month's counter row is shared by every creation and held to the
    // commit: drawn last, followed by one statement for the header and lines
    // sent with the commit.
    int64_t counter = 0;
    try {
      counter = seq_("do", seq::MonthStart(today), tx.get());
    } catch (const errors::Error& e) {
      // The cause stays in the chain, so a database error is still one.
      throw errors::Wrap("DO number sequence", e);
    } catch (const std::exception& e) {
      throw errors::Wrap("DO number sequence", e);
    }
    h.do_number = Number(today, counter);
    id = store_->CommitDeliveryOrder(*tx, h, w.items).id;
  }
  return id;
}

DeliveryOrder Service::GetDeliveryOrder(const logger::Logger& log, int64_t id) const {
  // One read-only snapshot: the header, the lines and the sales order's
  // status are of one moment even while a shipment commits in between.
  std::unique_ptr<database::Tx> tx =
      store_->Begin({database::Isolation::kRepeatableRead, /*read_only=*/true});
  auto d = store_->DeliveryOrderByID(*tx, id);
  if (!d) throw errors::Error(ErrNotFound);
  d->items = store_->DeliveryOrderItems(*tx, id);
  AttachShipments(*tx, *d);
  d->dispatches = store_->DispatchesByDeliveryOrder(*tx, id);
  if (d->sales_order_id != 0) {
    try {
      auto order = store_->SalesOrderForDelivery(*tx, d->sales_order_id, false);
      if (!order) throw errors::Error(ErrNotFound);
      d->sales_order_status = order->status;
    } catch (const std::exception& e) {
      log.Warn(kLogHydrationFailed,
               {{"do_id", d->id}, {"so_id", d->sales_order_id}, {"err", e.what()}});
    }
  }
  return std::move(*d);
}

DeliveryOrderPrint Service::PrintDeliveryOrder(const logger::Logger& log, int64_t id) const {
  DeliveryOrderPrint out;
  out.order = GetDeliveryOrder(log, id);
  auto facts = store_->PrintFacts(store_->Pool(), id);
  if (!facts) throw errors::Error(ErrNotFound);
  out.facts = std::move(*facts);
  out.lines = store_->PrintLines(store_->Pool(), id);
  return out;
}

void Service::HydrateSalesOrderStatus(const logger::Logger& log, DeliveryOrder& d) const {
  if (d.id == 0 || d.sales_order_id == 0) return;
  try {
    auto order = store_->SalesOrderForDelivery(store_->Pool(), d.sales_order_id, false);
    if (!order) throw errors::Error(ErrNotFound);
    d.sales_order_status = order->status;
  } catch (const std::exception& e) {
    log.Warn(kLogHydrationFailed, {{"do_id", d.id}, {"so_id", d.sales_order_id}, {"err", e.what()}});
  }
}

Page Service::ListDeliveryOrders(const logger::Logger& log, DOFilter f) const {
  const paging::Page p = paging::Normalize(f.page, f.per_page, kPaging);
  f.page = p.page;
  f.per_page = p.per_page;
  Page out;
  out.page = p.page;
  out.per_page = p.per_page;
  // The sales order's status comes with the row: one statement for the page
  // instead of one read per delivery order, with the same answer.
  std::vector<DeliveryOrderRow> rows = store_->ListDeliveryOrders(store_->Pool(), f);
  out.rows.reserve(rows.size());
  for (DeliveryOrderRow& row : rows) {
    DeliveryOrder d = std::move(static_cast<DeliveryOrder&>(row));
    if (row.joined_so_status) {
      d.sales_order_status = *row.joined_so_status;
    } else if (d.sales_order_id != 0) {
      log.Warn(kLogHydrationFailed,
               {{"do_id", d.id}, {"so_id", d.sales_order_id}, {"err", ErrNotFound.text}});
    }
    out.rows.push_back(std::move(d));
  }
  out.total = store_->CountDeliveryOrders(store_->Pool(), f);
  return out;
}

int64_t Service::CustomerByUserID(int64_t user_id) const {
  return store_->CustomerByUserID(user_id);
}

void Service::SyncSalesOrderStatus(const logger::Logger& log, database::DBTX& db,
                                   int64_t sales_order_id, std::string_view status,
                                   int64_t delivery_order_id) const {
  SyncSalesOrder(log, db, sales_order_id, status, delivery_order_id, false);
}

void Service::SyncHeldSalesOrderStatus(const logger::Logger& log, database::DBTX& tx,
                                       const LockedOrder& held, std::string_view status) const {
  SyncSalesOrder(log, tx, held.delivery_order.sales_order_id, status, held.delivery_order.id,
                 true);
}

void Service::SyncSalesOrder(const logger::Logger& log, database::DBTX& db,
                             int64_t sales_order_id, std::string_view status,
                             int64_t delivery_order_id, bool held) const {
  if (sales_order_id == 0) return;
  auto warn = [&](std::string_view err) {
    log.Warn(kLogSyncFailed, {{"do_id", delivery_order_id},
                           {"so_id", sales_order_id},
                           {"status", boost::json::string(status)},
                           {"err", boost::json::string(err)}});
  };
  std::optional<SalesOrderForSync> order;
  try {
    // A held row is current as read; otherwise this read takes it.
    order = store_->SalesOrderToSync(db, sales_order_id, !held);
    if (!order) return;  // nothing to update
    // A cancelled order stays cancelled: delivering a delivery order it left
    // open must not revive it, nor mark it paid.
    if (order->status == "cancelled") {
      warn("sales order is cancelled");
      return;
    }
    store_->SetSalesOrderStatus(db, sales_order_id, status);
  } catch (const std::exception& e) {
    warn(e.what());
    return;
  }
  if ((status != kStatusDelivered && status != kStatusCompleted) ||
      !sales::IsCashOrder(order->notes)) {
    return;
  }
  // The driver's cash becomes a payment here unless a collection on the
  // sheet recorded it first; either way the sheet and its deposit see it. A
  // settlement cut short must not commit half of it, so its failure fails
  // the caller.
  try {
    const std::string do_number = store_->DeliveryOrderNumber(db, delivery_order_id);
    sales::CODReceipt receipt;
    receipt.payment_date = timeutil::BusinessClock::FormatDate(loc_.LocalDate(loc_.Now()));
    receipt.reference_number = do_number;
    receipt.notes = std::string(sales::kCODPaymentNotes) + do_number;
    receipt.next_number = [this, &db] { return DocCode("pay", "PAY", db); };
    store_->SettleCashOnDelivery(db, sales_order_id, order->total_amount, receipt);
  } catch (const std::exception& e) {
    warn(e.what());
    throw;
  }
}

}  // namespace distribution

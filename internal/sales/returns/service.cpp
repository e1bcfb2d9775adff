// Sales returns: creation with pro-rata refunds, restock and the drawer
// refund, and the reads.
#include "internal/sales/returns/service.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/rules.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/paging/paging.hpp"

namespace sales {
namespace {

constexpr int32_t kQuantityPlaces = 2;  // sales_return_items.quantity
constexpr int32_t kRefundPlaces = 2;
constexpr int32_t kBaseQuantityPlaces = 4;

const char* const kOtherStore =
    "transaksi ini tercatat di toko lain, retur hanya dapat diproses pada toko tempat transaksi "
    "dilakukan";

// An accepted line, kept until the header is written.
struct PendingLine {
  const ReturnItemInput* input = nullptr;
  const ListSalesOrderItemsRow* line = nullptr;
  Decimal quantity;  // at the stored scale
  Decimal refund;
  Decimal base_quantity;
};

std::string_view RoleOf(const Context& ctx) {
  return ctx.user ? std::string_view(ctx.user->role) : std::string_view();
}

std::string_view AccessOf(const Context& ctx) {
  return ctx.user ? std::string_view(ctx.user->application_access) : std::string_view();
}

// The statuses that take a return at all: delivered, invoiced or paid, or
// confirmed and paid in full.
bool ReturnableStatus(const GetSalesOrderByIDRow& o) {
  if (o.status == kStatusDelivered || o.status == kStatusInvoiced || o.status == kStatusPaid) {
    return true;
  }
  return o.status == kStatusConfirmed && o.total_amount.IsPositive() &&
         !(o.paid_amount < o.total_amount);
}

constexpr const char* kNotReturnableStatus =
    "returns only allowed on delivered, invoiced, or paid orders";

// Of those, goods can come back only once they left stock for the buyer:
// delivered, or handed over at the till (a point-of-sale sale takes its
// stock off hand when it is rung up). Reserved goods are released by
// cancelling or editing the order, never by a return.
bool GoodsLeftStock(const GetSalesOrderByIDRow& o) {
  if (o.status == kStatusDelivered) return true;
  return o.order_type == kOrderTypePOS &&
         (o.status == kStatusConfirmed || o.status == kStatusInvoiced || o.status == kStatusPaid);
}

constexpr const char* kNotLeftStock =
    "goods of this order have not left the warehouse; only shipped, delivered or till-sold goods "
    "can be returned (cancel or edit the order to release reserved goods)";

}  // namespace

}  // namespace sales

namespace sales::returns {

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock,
                 std::shared_ptr<const OrderReader> orders, std::shared_ptr<RefundDrawer> drawer)
    : store_(std::move(store)),
      seq_(std::move(seq)),
      clock_(std::move(clock)),
      orders_(std::move(orders)),
      refund_drawer_(std::move(drawer)) {
  if (!refund_drawer_) throw std::invalid_argument("returns: the refund drawer is required");
}

Service& Service::WithReturnLedger(StockLedger ledger) {
  return_ledger_ = std::move(ledger);
  return *this;
}

// The phases of a return, each on the caller's transaction: check (the order
// row, the shift, the lines), lock (every stock row the return puts goods
// back on, in one statement), draw (the return's number, then the
// movements' block), write.
namespace {

struct ReturnPlan {
  std::vector<PendingLine> pending;
  Decimal total;
};

// The caller's own order, or one of its store scope; ErrNotFound otherwise.
void CheckReturnCaller(Store& store, database::DBTX& db, const Context& ctx,
                       const GetSalesOrderByIDRow& order, const ReturnInput& in) {
  if (IsBuyerCaller(RoleOf(ctx), AccessOf(ctx))) {
    int64_t own = 0;
    try {
      own = store.CustomerByUserID(&db, ctx.user->id);
    } catch (const errors::Error& e) {
      // A buyer without a customer has no order; a read that failed is no
      // answer about the order, and fails as what it is.
      if (!errors::Is(e, ErrNotFound)) throw;
      throw errors::New(ErrNotFound);
    }
    if (own != order.customer_id) throw errors::New(ErrNotFound);
  } else {
    CheckStoreScope(ctx, order.store_id);
  }
  if (in.store_id && *in.store_id > 0 && order.store_id != *in.store_id) {
    throw errors::Text(kOtherStore);
  }
  if (order.status == kStatusCancelled) throw errors::New(ErrCannotCancel);
  if (!ReturnableStatus(order)) throw errors::Text(kNotReturnableStatus);
  if (!GoodsLeftStock(order)) throw errors::WithText(ErrInvalidStatus, kNotLeftStock);
}

// Each requested line against what earlier returns and this request's lines
// so far took, with its refund: the returned share of the line less the same
// share of the order's discount, and never more than was paid and not yet
// refunded.
ReturnPlan PlanReturn(Store& store, database::DBTX& db, const GetSalesOrderByIDRow& order,
                      const ReturnInput& in,
                      const std::map<int64_t, const ListSalesOrderItemsRow*>& by_id) {
  ReturnPlan plan;
  plan.pending.reserve(in.items.size());
  std::map<int64_t, Decimal> taken;
  Decimal refundable = order.paid_amount - store.RefundedByOrder(db, order.id);
  if (refundable.IsNegative()) refundable = Decimal();
  for (const ReturnItemInput& item : in.items) {
    auto found = by_id.find(item.sales_order_item_id);
    if (found == by_id.end()) {
      throw errors::Text("line " + std::to_string(item.sales_order_item_id) +
                         " is not part of order " + std::to_string(order.id));
    }
    const ListSalesOrderItemsRow& line = *found->second;
    // Judged at the scale the line's quantity is stored with.
    const Decimal q = item.quantity.Round(kQuantityPlaces);
    if (!q.IsPositive()) throw errors::Text("return quantity must be > 0");
    auto [it, first] = taken.try_emplace(line.id);
    if (first) it->second = store.SumReturnedQtyByOrderItem(&db, line.id);
    it->second += q;
    if (it->second > line.quantity) {
      throw errors::Text("return exceeds remaining quantity on line " + std::to_string(line.id));
    }
    Decimal refund = ProRata(line.subtotal, q, line.quantity, kRefundPlaces);
    if (order.discount_amount.IsPositive() && order.subtotal.IsPositive()) {
      refund = refund - ProRata(order.discount_amount, refund, order.subtotal, kRefundPlaces);
    }
    if (refund > refundable) refund = refundable;
    if (refund.IsNegative()) refund = Decimal();
    refundable = refundable - refund;
    PendingLine p{&item, &line, q, refund,
                  ProRata(line.base_quantity, q, line.quantity, kBaseQuantityPlaces)};
    plan.total += p.refund;
    plan.pending.push_back(p);
  }
  return plan;
}

// Only the exact word marks goods damaged; anything else goes back on the shelf.
bool Restocks(const GetSalesOrderByIDRow& order, const PendingLine& p) {
  return p.input->condition != kConditionDamaged && order.warehouse_id && !p.base_quantity.IsZero();
}

// The return's rows: header, lines, the restocked rows written back with
// their movements (one block of the counter), each line's condition.
struct ReturnWriter {
  Store& store;
  const timeutil::BusinessClock& clock;
  const StockLedger& ledger;
};

Return WriteReturn(const ReturnWriter& w, const Context& ctx, database::DBTX& db,
                   const GetSalesOrderByIDRow& order, const ReturnInput& in, const ReturnPlan& plan,
                   const std::string& method, const std::string& number, StockRows& rows) {
  CreateSalesReturnParams header;
  header.return_number = number;
  header.sales_order_id = order.id;
  header.customer_id = order.customer_id;
  header.warehouse_id = order.warehouse_id;
  header.return_date = timeutil::BusinessClock::FormatDate(w.clock.Today());
  header.refund_amount = plan.total;
  header.refund_method = method;
  header.status = std::string(kReturnCompleted);
  header.reason = in.reason;
  if (ctx.user) header.created_by = ctx.user->id;
  // The closed-shift guard refuses the insert for an order of a closed shift.
  Return out = w.store.CreateSalesReturn(&db, header);

  std::vector<int64_t> written;
  written.reserve(plan.pending.size());
  for (const PendingLine& p : plan.pending) {
    CreateSalesReturnItemParams row;
    row.sales_return_id = out.id;
    row.sales_order_item_id = p.line->id;
    row.product_id = p.line->product_id;
    row.quantity = p.quantity;
    row.unit_price = p.line->unit_price;
    row.refund_amount = p.refund;
    row.reason = p.input->reason;
    written.push_back(w.store.CreateSalesReturnItem(&db, row).id);
  }
  // The movements in ascending product id, as the rows were locked.
  std::vector<size_t> by_product(plan.pending.size());
  for (size_t i = 0; i < by_product.size(); ++i) by_product[i] = i;
  std::stable_sort(by_product.begin(), by_product.end(), [&plan](size_t a, size_t b) {
    return plan.pending[a].line->product_id < plan.pending[b].line->product_id;
  });
  std::vector<bool> restocked(plan.pending.size(), false);
  std::vector<StockLedgerLine> moved;
  for (size_t i : by_product) {
    const PendingLine& p = plan.pending[i];
    if (!Restocks(order, p)) continue;
    const StockMove move = stockrows::Restock(rows.at(p.line->product_id), p.base_quantity);
    moved.push_back({p.line->product_id, move.before, move.after, p.base_quantity});
    restocked[i] = true;
  }
  stockrows::Save(db, rows, ErrNotFound);
  if (w.ledger && !moved.empty()) {
    FromPort([&] { w.ledger(ctx, db, *order.warehouse_id, out.id, moved); });
  }
  for (size_t i = 0; i < plan.pending.size(); ++i) {
    const std::string_view condition =
        plan.pending[i].input->condition == kConditionDamaged ? kConditionDamaged : kConditionGood;
    out.items.push_back(
        w.store.SetSalesReturnItemCondition(&db, written[i], condition, restocked[i]));
  }
  return out;
}

}  // namespace

Return Service::CreateReturn(const Context& ctx, const ReturnInput& in) {
  return database::RetryingTx("sales return", [&] {
    if (in.items.empty()) throw errors::New(ErrItemsRequired);
    const std::string method =
        in.refund_method.empty() ? std::string(kRefundCash) : in.refund_method;
    if (method != kRefundCash && method != kRefundTransfer && method != kRefundStoreCredit) {
      throw errors::Text("refund_method must be cash, transfer or store_credit");
    }

    auto tx = store_->Begin();
    // Check. The order row first: returns of one order take turns, so each
    // sees every committed return in the remaining-quantity sum. The till's
    // shift next, as the till's checkout takes them.
    const GetSalesOrderByIDRow order = store_->OrderByIDForUpdate(*tx, in.sales_order_id);
    CheckReturnCaller(*store_, *tx, ctx, order, in);
    store_->LockOrderShift(*tx, order.id);
    const std::vector<ListSalesOrderItemsRow> lines = store_->ItemsByOrder(order.id, tx.get());
    std::map<int64_t, const ListSalesOrderItemsRow*> by_id;
    for (const auto& l : lines) by_id[l.id] = &l;
    const ReturnPlan plan = PlanReturn(*store_, *tx, order, in, by_id);

    // Lock every stock row the return puts goods back on.
    std::vector<int64_t> products;
    for (const PendingLine& p : plan.pending) {
      if (Restocks(order, p)) products.push_back(p.line->product_id);
    }
    StockRows rows;
    if (!products.empty()) rows = stockrows::Lock(*tx, *order.warehouse_id, products);

    // Draw the return's number (the movements' block is drawn by the ledger
    // below, after the header gives them their reference).
    const std::string number = DrawMonthlyNumber(seq_, clock_, kSeqReturn, kPrefixReturn, tx.get());

    // Write.
    Return out = WriteReturn({*store_, clock_, return_ledger_}, ctx, *tx, order, in, plan, method,
                             number, rows);
    if (method == kRefundCash && plan.total.IsPositive()) {
      const std::optional<int64_t> shift = store_->OrderShiftID(tx.get(), order.id);
      if (shift && *shift > 0) {
        FromPort([&] {
          refund_drawer_->RecordCashRefund(ctx, tx.get(), *shift, plan.total, "Retur " + number);
        });
      }
    }
    tx->Commit();
    return out;
  });
}

Return Service::GetReturn(const Context& ctx, int64_t id) const {
  Return r = store_->GetSalesReturnByID(nullptr, id);
  const GetSalesOrderByIDRow order = store_->OrderByID(r.sales_order_id);
  CheckStoreScope(ctx, order.store_id);
  r.items = store_->ListSalesReturnItems(nullptr, id);
  return r;
}

ReturnPage Service::ListReturns(const Context& ctx, ReturnFilter f) const {
  ReturnPage out;
  out.page = f.page > 0 ? f.page : 1;
  out.per_page = f.per_page >= 1 && f.per_page <= 100 ? f.per_page : 20;
  if (ctx.store_ids) {
    const auto& scope = *ctx.store_ids;
    if (f.store_id > 0) {
      if (std::find(scope.begin(), scope.end(), f.store_id) == scope.end()) return out;
      f.allowed_store_ids = std::vector<int64_t>{f.store_id};
    } else {
      f.allowed_store_ids = scope;
    }
  }
  out.total = store_->CountSalesReturns(nullptr, f);
  out.returns = store_->ListSalesReturns(nullptr, f, out.per_page,
                                         paging::Offset(out.page, out.per_page));
  return out;
}

}  // namespace sales::returns

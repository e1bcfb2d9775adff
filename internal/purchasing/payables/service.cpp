// Goods receipts, purchase vouchers and supplier debts.
#include <algorithm>
#include <boost/json/value.hpp>
#include <map>
#include <cctype>
#include <cstdio>

#include "internal/auth/model.hpp"
#include "internal/purchasing/payables/service.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {
namespace {

const Decimal kZero;
constexpr std::string_view kStatusPartial = "partial";
constexpr std::string_view kStatusPaid = "paid";

// A context without a user gives no id rather than 0, so the receipt records no receiver and the
// accrual journal is told of none.
std::optional<int64_t> AccrualUserID(const Context& ctx) {
  if (!ctx.user) return std::nullopt;
  return ctx.user->id;
}

// ---- the replay record back into a receipt ----

const boost::json::value* Member(const boost::json::object& o, std::string_view key) {
  // A JSON null counts as a missing key, so the readers below share one fallback path. The
  // returned pointer reaches into the object and holds only while that object is alive and
  // unchanged.
  auto it = o.find(key);
  return it == o.end() || it->value().is_null() ? nullptr : &it->value();
}
int64_t IntOf(const boost::json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  // Only the signed 64-bit kind is accepted; a double or an unsigned value reads as 0, as a
  // missing key does. A caller that must tell absent from 0 goes through Member, as GRFromJSON
  // does for received_by.
  return v && v->is_int64() ? v->as_int64() : 0;
}
std::string StringOf(const boost::json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
std::optional<std::string> OptString(const boost::json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}
// Quantities are read from JSON strings, so no digits pass through a double. A number, null or
// missing key gives zero, while string text goes to Decimal::Parse as it stands.
Decimal DecimalOf(const boost::json::object& o, std::string_view key) {
  auto s = OptString(o, key);
  if (!s) return kZero;
  return Decimal::Parse(*s);
}

// RFC 3339 UTC as the writer prints it, with or without a fraction.
TimePoint TimeOf(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  // The %n conversion stores the characters consumed and is not counted in the result, so a result
  // of six means that every field was read and used is set. Text that falls short, an empty one
  // included, gives the default TimePoint instead of an error.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) <
      6) {
    return TimePoint{};
  }
  TimePoint t = date::sys_days{date::year{y} / mo / d} + std::chrono::hours{h} +
                std::chrono::minutes{mi} + std::chrono::seconds{sec};
  if (static_cast<size_t>(used) < text.size() && text[used] == '.') {
    int64_t micros = 0;
    int digits = 0;
    for (size_t i = used + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
      // Digits after the sixth are passed over, so a longer fraction is cut and not rounded:
      // .1234569 gives 123456 microseconds.
      if (digits < 6) {
        micros = micros * 10 + (text[i] - '0');
        ++digits;
      }
    }
    // Scales a short fraction up to microseconds: .25 is read as 25 with two digits and becomes
    // 250000. Without this step it would count as 25 microseconds.
    for (; digits < 6; ++digits) micros *= 10;
    t += std::chrono::duration_cast<TimePoint::duration>(std::chrono::microseconds{micros});
  }
  return t;
}

// Rebuilds the answer to a repeated request from the record CreateGR stored. The key names must
// match what jsonx::ToJSON writes for a GoodsReceipt, because a key that differs raises no error
// and reads as 0, empty or absent. The journal number is not read back: the record is stored
// before the accrual runs.
GoodsReceipt GRFromJSON(const boost::json::value& v) {
  if (!v.is_object()) throw errors::Text("stored goods receipt is not an object");
  const auto& o = v.as_object();
  GoodsReceipt g;
  g.id = IntOf(o, "id");
  g.gr_number = StringOf(o, "gr_number");
  g.purchase_order_id = IntOf(o, "purchase_order_id");
  g.warehouse_id = IntOf(o, "warehouse_id");
  if (const auto* r = Member(o, "received_by"); r && r->is_int64()) g.received_by = r->as_int64();
  g.received_date = StringOf(o, "received_date");
  g.notes = OptString(o, "notes");
  g.status = StringOf(o, "status");
  if (const auto* items = Member(o, "items"); items && items->is_array()) {
    for (const auto& e : items->as_array()) {
      if (!e.is_object()) continue;
      const auto& io = e.as_object();
      GRItem it;
      it.id = IntOf(io, "id");
      it.goods_receipt_id = IntOf(io, "goods_receipt_id");
      it.purchase_order_item_id = IntOf(io, "purchase_order_item_id");
      it.product_id = IntOf(io, "product_id");
      it.quantity_ordered = DecimalOf(io, "quantity_ordered");
      it.quantity_received = DecimalOf(io, "quantity_received");
      it.quantity_rejected = DecimalOf(io, "quantity_rejected");
      it.defect_notes = OptString(io, "defect_notes");
      it.batch_number = OptString(io, "batch_number");
      it.expired_date = OptString(io, "expired_date");
      g.items.push_back(std::move(it));
    }
  }
  g.created_at = TimeOf(StringOf(o, "created_at"));
  return g;
}

// Turns a zero or negative user id into no user, so that it is not passed on as if it were a real
// one.
std::optional<int64_t> PositiveOrNone(int64_t id) {
  return id > 0 ? std::optional<int64_t>(id) : std::nullopt;
}

}  // namespace

// Matching is exact and case-sensitive. Returning nothing for an unknown word leaves the answer to
// the caller: ListVouchers gives an empty page, while UpdateVoucher and UpdateVoucherStatus throw.
std::optional<std::string> VoucherStatusOf(std::string_view word) {
  if (word == "available" || word == "pending") return std::string(kVoucherAvailable);
  if (word == "used" || word == "paid") return std::string(kVoucherUsed);
  return std::nullopt;
}

const std::vector<std::string_view>& DebtSortKeys() {
  static const std::vector<std::string_view> keys = {
      "po_number",    "supplier_name", "order_date",      "due_date",
      "total_amount", "paid_amount",   "remaining_amount"};
  return keys;
}

// The two journals are not set here. While they are empty, PayDebt and CreateGR skip their
// posting, whereas the order reader is called at the end of each successful PayDebt and so has to
// be callable.
PayableService::PayableService(std::shared_ptr<PayableStore> store, Seq seq,
                               timeutil::BusinessClock loc, OrderReader order)
    : store_(std::move(store)),
      numbers_(std::move(seq), std::move(loc)),
      order_(std::move(order)) {}

// This journal runs inside PayDebt's transaction, so an exception from it keeps the payment from
// being committed.
PayableService& PayableService::WithAccounting(SupplierPaymentJournal journal) {
  journal_ = std::move(journal);
  return *this;
}

// This journal runs after CreateGR has committed, so a standard exception from it is logged and
// the receipt stays.
PayableService& PayableService::WithAccrual(GRAccrualJournal accrual) {
  accrual_ = std::move(accrual);
  return *this;
}

// ---- goods receipts ----

// The phases of a receipt: draw (its number, on the pool before the
// transaction opens, so that the transaction holds no counter), check (the
// request, the caller's scope), lock (the order row, then its lines), plan
// (every line against what the order still expects), write (the header, then
// per line in ascending product id the receipt line, the stock row, locked
// there, with its movement, and the order line; then the order).
namespace {

// Runs before the receipt number is drawn, so a request refused here uses none up. Quantities and
// products are left to PlanGR, which needs the locked order lines to judge them.
void CheckGRInput(PayableStore& store, const GRInput& in) {
  if (in.purchase_order_id == 0) throw errors::Text("purchase_order is required");
  if (in.warehouse_id == 0) throw errors::Text("warehouse is required");
  if (!store.WarehouseExists(in.warehouse_id)) throw errors::Text("warehouse not found");
  if (in.received_date.empty()) throw errors::Text("received_date is required");
  ValidateDate("received_date", in.received_date);
  if (in.items.empty()) throw errors::Error(ErrItemsRequired);
  for (const auto& line : in.items) ValidateOptionalDate("expired_date", line.expired_date);
}

// A caller limited to some stores receives only into their warehouses.
void CheckGRCaller(PayableStore& store, database::DBTX& tx, const Context& ctx,
                   const GRInput& in) {
  // No store list means no limit. With a list, a warehouse outside it is answered as not found
  // instead of as forbidden.
  if (!ctx.store_ids) return;
  const std::vector<int64_t> allowed = store.WarehousesForStores(tx, *ctx.store_ids);
  if (std::find(allowed.begin(), allowed.end(), in.warehouse_id) == allowed.end()) {
    throw errors::Error(ErrNotFound);
  }
}

// The order row and its lines, locked, of an order that may receive goods
// into this warehouse.
struct LockedGROrder {
  // The row keeps the amounts as they were locked, while PlanGR lowers those in the order for
  // rejected goods. CreateGR later takes its tax ratio from the row, so the two must stay separate
  // copies.
  OrderCore row;
  PurchaseOrder order;
  std::vector<POItem> lines;
};

// Warehouse and status are judged on the locked row, so a payment or another receipt that needs
// the same lock cannot change them before this transaction ends. The header is locked before its
// lines; keep that order in new code, so that two transactions do not wait on each other.
LockedGROrder LockGROrder(PayableStore& store, database::DBTX& tx, const GRInput& in) {
  LockedGROrder o{store.OrderByIDForUpdate(tx, in.purchase_order_id), {}, {}};
  o.order = OrderFromLockedRow(o.row);
  if (in.warehouse_id != o.order.warehouse_id) {
    throw errors::Text("receipt warehouse must match purchase order");
  }
  if (o.order.status == kStatusCancelled) throw errors::Error(ErrCannotCancel);
  // Partial has to accept goods because it has two sources: a receipt that leaves something
  // outstanding, and PayDebt, which sets it on an approved order at the first payment. A fully
  // received order is refused here.
  if (o.order.status != kStatusApproved && o.order.status != kStatusPartial &&
      o.order.status != kStatusPaid) {
    throw errors::Error(ErrNotApproved);
  }
  o.lines = store.ItemsByOrderForUpdate(tx, o.order.id);
  return o;
}

// Both pointers are borrowed, the first from the request's items and the second from the locked
// order lines. Neither vector may grow, be reordered or go away while the plan is in use.
struct GRLine {
  const GRItemInput* input;
  const POItem* po_line;
};

struct GRPlan {
  std::vector<GRLine> lines;                 // in ascending product id
  std::map<int64_t, Decimal> line_accepted;  // per order line, in this request
  Decimal rejected_value;
  Decimal dpp;        // the accepted goods at the order's prices
  std::string status; // the order's next status
};

// Each requested line against its order line's outstanding quantity (a
// product named on two order lines: the higher line id); rejected goods come
// off the order's amounts, which `order` carries on.
GRPlan PlanGR(const GRInput& in, const std::vector<POItem>& po_lines, PurchaseOrder& order) {
  // Assigning by key lets a later order line replace an earlier one with the same product, so the
  // line that gets booked depends on the order in which the store returned them.
  std::map<int64_t, const POItem*> by_product;
  for (const POItem& l : po_lines) by_product[l.product_id] = &l;
  // Pointers are sorted, which leaves the request untouched and lets the plan refer to its lines.
  // The stable sort keeps request order among lines for one product, so the running total builds
  // up in that order.
  std::vector<const GRItemInput*> sorted;
  for (const GRItemInput& line : in.items) sorted.push_back(&line);
  std::stable_sort(sorted.begin(), sorted.end(), [](const GRItemInput* a, const GRItemInput* b) {
    return a->product_id < b->product_id;
  });

  GRPlan plan;
  std::map<int64_t, Decimal> accepted;  // per product, in this request
  for (const GRItemInput* line : sorted) {
    // Lines without a product or without any quantity are dropped, not refused; a request made up
    // only of such lines fails at the empty check after the loop. A line with nothing but rejected
    // goods is kept.
    if (line->product_id == 0) continue;
    if (line->quantity_received.IsZero() && line->quantity_rejected.IsZero()) continue;
    if (line->quantity_received.IsNegative() || line->quantity_rejected.IsNegative()) {
      throw errors::Text("quantity_received / quantity_rejected must be >= 0");
    }
    auto found = by_product.find(line->product_id);
    if (found == by_product.end()) throw errors::Error(ErrNotFound);
    const POItem& po_line = *found->second;
    // With 10 ordered, 4 received earlier and 3 accepted by a previous line of this request, a
    // line with 2 received and 1 rejected reaches exactly 10 and passes; one more unit would
    // throw. The first lookup of a product in the map starts it at zero.
    if (po_line.received_quantity + accepted[line->product_id] + line->quantity_received +
            line->quantity_rejected >
        po_line.quantity) {
      throw errors::Text(
          "quantity_received + quantity_rejected exceeds outstanding purchase quantity");
    }
    accepted[line->product_id] += line->quantity_received;
    plan.line_accepted[po_line.id] += line->quantity_received;
    plan.dpp += po_line.unit_price * line->quantity_received;
    if (line->quantity_rejected.IsPositive()) {
      // Rejecting 2 units at 500 takes 1000 off the subtotal, the total and the remaining debt. If
      // most of the order is already paid and only 400 remains, the debt stops at zero instead of
      // turning negative.
      const Decimal value = line->quantity_rejected * po_line.unit_price;
      order.subtotal -= value;
      order.total_amount -= value;
      order.remaining_amount -= value;
      if (order.remaining_amount.IsNegative()) order.remaining_amount = kZero;
      plan.rejected_value += value;
    }
    plan.lines.push_back({line, &po_line});
  }
  if (plan.lines.empty()) throw errors::Text("at least one positive quantity_received is required");

  // Completion is judged per order line: a product named on two lines is
  // received only when both lines are.
  plan.status = std::string(kStatusReceived);
  for (const POItem& l : po_lines) {
    // The order line still holds its quantity from before this receipt, so this request's share is
    // added here. Rejected units do not count: with 10 ordered, 7 received earlier, and 2 accepted
    // and 1 rejected now, the sum is 9 and the order stays partial.
    if (l.received_quantity + plan.line_accepted[l.id] < l.quantity) {
      plan.status = std::string(kStatusPartial);
      break;
    }
  }
  return plan;
}

// Every stock row the receipt books into, in one lock, before any write.
inventory::stockrows::Rows LockGRStock(PayableStore& store, database::DBTX& tx,
                                       const GRInput& in, const GRPlan& plan) {
  // The products come from the plan and not from the request, so dropped lines lock nothing. The
  // ids ascend, and a product named on several request lines appears once for each.
  std::vector<int64_t> products;
  products.reserve(plan.lines.size());
  for (const GRLine& l : plan.lines) products.push_back(l.input->product_id);
  return store.LockReceiptStock(tx, in.warehouse_id, products);
}

// Expects a finished plan and locked rows, and does no checks of its own. The header goes first
// because each item needs its id, and each item goes before its stock booking, which needs the
// item's id. The caller commits; an exception on the way leaves the transaction uncommitted.
GoodsReceipt WriteGR(PayableStore& store, database::DBTX& tx, const GRInput& in,
                     const std::string& number, std::optional<int64_t> user_id,
                     const PurchaseOrder& order, const GRPlan& plan,
                     inventory::stockrows::Rows& stock) {
  GoodsReceipt gr;
  gr.gr_number = number;
  gr.purchase_order_id = order.id;
  gr.warehouse_id = in.warehouse_id;
  gr.received_by = user_id;
  gr.received_date = in.received_date;
  gr.notes = in.notes;
  gr.status = std::string(kGRConfirmed);
  GRParams gp{gr.gr_number, gr.purchase_order_id, gr.warehouse_id, gr.received_by,
              gr.received_date, gr.notes, gr.status};
  const GRCreated created = store.CreateGR(tx, gp);
  gr.id = created.id;
  gr.created_at = created.created_at;

  for (const GRLine& l : plan.lines) {
    const GRItemInput& line = *l.input;
    const POItem& po_line = *l.po_line;
    GRItem item;
    item.goods_receipt_id = gr.id;
    item.purchase_order_item_id = po_line.id;
    item.product_id = line.product_id;
    item.quantity_ordered = po_line.quantity;
    item.quantity_received = line.quantity_received;
    item.quantity_rejected = line.quantity_rejected;
    item.defect_notes = line.defect_notes;
    item.batch_number = line.batch_number;
    item.expired_date = line.expired_date;
    GRItemParams ip{gr.id,
                    po_line.id,
                    line.product_id,
                    po_line.quantity,
                    line.quantity_received,
                    line.quantity_rejected,
                    line.batch_number,
                    DatePtrOrNil(line.expired_date),
                    line.defect_notes};
    item.id = store.CreateGRItem(tx, ip);
    // Only the accepted quantity reaches the stock and the order line. Rejected units are recorded
    // on the receipt item and, through the plan, in the order's amounts.
    store.ReceiveStock(tx, stock, line.product_id, gr.warehouse_id, line.quantity_received,
                       gr.id, item.id, user_id);
    store.AddReceived(tx, po_line.id, line.quantity_received);
    gr.items.push_back(std::move(item));
  }
  store.SaveReceiptStock(tx, stock);
  // The amounts are rewritten only when rejected goods had a value. The next status lives in the
  // plan and is not copied into the order, so it needs the separate call that follows.
  if (plan.rejected_value.IsPositive()) store.UpdateOrder(tx, RewriteParams(order));
  store.SetOrderStatus(tx, order.id, plan.status);
  return gr;
}

}  // namespace

// A repeated request is answered from its stored record before the order is looked at; otherwise
// it would be judged against quantities its own first run had already booked. A first run goes
// through checks, locks, plan and writes in one transaction, and the accrual follows the commit.
GoodsReceipt PayableService::CreateGR(const Context& ctx, const GRInput& in,
                                      const logger::Logger& log) const {
  CheckGRInput(*store_, in);
  const std::optional<int64_t> user_id = AccrualUserID(ctx);
  // Draw: before the transaction opens, so that it never waits on a second
  // pool connection while holding one; a refused receipt still loses it.
  const std::string number = GRCode();

  auto tx = store_->Begin();
  // Check.
  if (auto stored = inventory::ClaimMovementRequest(ctx, *tx)) return GRFromJSON(*stored);
  CheckGRCaller(*store_, *tx, ctx, in);
  // Lock.
  LockedGROrder locked = LockGROrder(*store_, *tx, in);
  const GRPlan plan = PlanGR(in, locked.lines, locked.order);
  inventory::stockrows::Rows stock = LockGRStock(*store_, *tx, in, plan);
  // Write.
  GoodsReceipt gr = WriteGR(*store_, *tx, in, number, user_id, locked.order, plan, stock);
  // Stored in the same transaction as the receipt, so that a later repeat finds either both or
  // neither. It has to come after WriteGR, which fills in the ids the record carries.
  inventory::CompleteMovementRequest(ctx, *tx, jsonx::ToJSON(gr));
  tx->Commit();

  if (accrual_) {
    Decimal tax;
    // Gives the accepted goods their share of the order's tax, using the amounts from before any
    // rejection. With a subtotal of 1000, tax of 110 and accepted goods worth 500, the tax is 55.
    // The zero test also guards the division.
    if (!locked.row.subtotal.IsZero() && !locked.row.tax_amount.IsZero()) {
      tax = (plan.dpp * locked.row.tax_amount.Div(locked.row.subtotal, 16)).Round(0);
    }
    GRAccrualInput a{gr.id,   gr.gr_number, locked.order.po_number, gr.received_date,
                     plan.dpp, tax,         in.department_code};
    try {
      // The journal number is set only on the returned receipt, after the commit; nothing here
      // writes it back to the store.
      gr.journal_number = accrual_(ctx, a, user_id);
    } catch (const std::exception& e) {
      log.Warn("payable_accrual_draft_failed",  // the receipt stands without its journal
               {{"gr", boost::json::value(gr.gr_number)},
                {"po", boost::json::value(locked.order.po_number)},
                {"user", user_id ? boost::json::value(*user_id) : boost::json::value(nullptr)},
                {"error", boost::json::value(e.what())}});
    }
  }
  return gr;
}

GoodsReceipt PayableService::GetGR(int64_t id) const {
  GoodsReceipt gr = GRFromRow(store_->GRByID(id));
  for (const auto& r : store_->GRItems(id)) gr.items.push_back(GRItemFromRow(r));
  return gr;
}

PayableService::GRList PayableService::ListGRs(int64_t page, int64_t per_page,
                                               const std::string& status) const {
  const paging::Page pg = paging::Normalize(page, per_page, {20, 100});
  GRPage rows = store_->ListGRs(pg.page, pg.per_page, status);
  GRList out;
  // Reports the normalized page and size that the query used, which may differ from what the
  // caller asked for.
  out.page = pg.page;
  out.per_page = pg.per_page;
  out.total = rows.total;
  for (const auto& r : rows.rows) out.items.push_back(GRFromListRow(r));
  return out;
}

// ---- vouchers ----

Voucher PayableService::CreateVoucher(const VoucherInput& in) const {
  const Decimal amount = in.amount.value_or(kZero);
  if (amount.IsNegative()) throw errors::Text("amount must be >= 0");
  std::string date = in.voucher_date;
  // A missing date becomes today by the business clock, not by the server's own time zone, and
  // then passes the same validation as a given one.
  if (date.empty()) date = timeutil::BusinessClock::FormatDate(numbers_.Today());
  ValidateDate("voucher_date", date);
  Voucher v;
  // Drawn before the transaction opens, as for a receipt, so a voucher that fails later still uses
  // up its number.
  v.voucher_number = VoucherCode();
  v.cash_account_code = PayingAccount(in.cash_account_code);
  v.type = in.type.empty() ? "payment" : in.type;
  v.status = std::string(kVoucherAvailable);
  v.description = in.description;
  v.voucher_date = date;
  v.amount = amount;
  v.supplier_id = in.supplier_id;
  v.po_id = in.po_id;

  auto tx = store_->Begin();
  // The order decides the supplier: when one is named, its supplier replaces whatever the request
  // gave.
  if (v.po_id) v.supplier_id = store_->PurchaseOrderSupplierID(*tx, *v.po_id);
  VoucherRow row;
  row.voucher_number = v.voucher_number;
  row.type = v.type;
  row.description = v.description;
  row.voucher_date = v.voucher_date;
  row.amount = v.amount;
  row.status = v.status;
  row.supplier_id = v.supplier_id;
  row.po_id = v.po_id;
  row.cash_account_code = v.cash_account_code;
  v.id = store_->CreateVoucher(*tx, row);
  tx->Commit();
  return v;
}

VoucherPage PayableService::ListVouchers(VoucherFilter f) const {
  const paging::Page pg = paging::Normalize(f.page, f.per_page, {20, 100});
  VoucherPage out;
  // The normalized values go into both the result and the filter, so even the early return for an
  // unknown status reports a proper page.
  out.page = f.page = pg.page;
  out.per_page = f.per_page = pg.per_page;
  if (!f.status.empty()) {
    auto mapped = VoucherStatusOf(f.status);
    if (!mapped) return out;  // an unknown word matches nothing
    f.status = *mapped;
  }
  auto [rows, total] = store_->ListVouchers(f);
  out.total = total;
  for (const auto& r : rows) out.items.push_back(VoucherFromRow(r));
  return out;
}

Voucher PayableService::GetVoucher(int64_t id) const {
  return VoucherFromRow(store_->VoucherByID(id));
}

namespace {
const char kVoucherStatusText[] = "status must be available/used (pending/paid aliases accepted)";
}

Voucher PayableService::UpdateVoucher(int64_t id, const VoucherInput& in) const {
  const Decimal amount = in.amount.value_or(kZero);
  if (amount.IsNegative()) throw errors::Text("amount must be >= 0");
  if (!in.voucher_date.empty()) ValidateDate("voucher_date", in.voucher_date);
  std::optional<std::string> status;
  // An empty status means no change, while an unknown word is refused before the transaction opens
  // and any row is locked.
  if (in.status && !in.status->empty()) {
    status = VoucherStatusOf(*in.status);
    if (!status) throw errors::Text(kVoucherStatusText);
  }
  auto tx = store_->Begin();
  // The whole row is read under lock, changed and written back, so a concurrent edit that takes
  // the same lock is not overwritten with old values. Supplier, order and cash account are not
  // taken from the input here.
  VoucherRow row = store_->VoucherByIDForUpdate(*tx, id);
  if (!in.type.empty()) row.type = in.type;
  if (in.description) row.description = in.description;
  if (!in.voucher_date.empty()) row.voucher_date = in.voucher_date;
  row.amount = amount;
  if (status) row.status = *status;
  store_->UpdateVoucher(*tx, row);
  tx->Commit();
  return GetVoucher(id);
}

Voucher PayableService::UpdateVoucherStatus(int64_t id, const std::string& status) const {
  auto mapped = VoucherStatusOf(status);
  if (!mapped) throw errors::Text(kVoucherStatusText);
  auto tx = store_->Begin();
  // Called for its row lock; the returned row is not needed. The current status is not compared,
  // so a used voucher can be made available again this way.
  store_->VoucherByIDForUpdate(*tx, id);
  store_->UpdateVoucherStatusAny(*tx, id, *mapped);
  tx->Commit();
  return GetVoucher(id);
}

VoucherPrint PayableService::MarkVoucherPrinted(int64_t id, int64_t user_id) const {
  auto tx = store_->Begin();
  const VoucherRow row = store_->VoucherByIDForUpdate(*tx, id);
  // The lock makes two simultaneous prints take turns: the first stamps time and user, the second
  // finds the stamp, leaves it alone and returns the original values with the flag set.
  const bool already = row.printed_at.has_value();
  if (!already) store_->MarkVoucherPrinted(*tx, id, PositiveOrNone(user_id));
  tx->Commit();
  const Voucher v = GetVoucher(id);
  return {v.printed_at, v.printed_by, already};
}

// ---- supplier debts ----

DebtPage PayableService::ListDebts(DebtFilter f) const {
  if (!f.due_date.empty()) ValidateDate("due_date", f.due_date);
  const paging::Page pg = paging::Normalize(f.page, f.per_page, {20, 100});
  f.page = pg.page;
  f.per_page = pg.per_page;
  ListOrder order{SortByOrNil(f.sort_by, DebtSortKeys()), SortDirOrNil(f.sort_dir)};
  DebtPage out = store_->ListDebts(f, order);
  out.page = f.page;
  out.per_page = f.per_page;
  return out;
}

// Order, voucher and journal change in one transaction. The order row is locked before the
// voucher, and an exception before the commit leaves all of them as they were.
PurchaseOrder PayableService::PayDebt(const Context& ctx, int64_t order_id,
                                      const Decimal& amount, std::optional<int64_t> voucher_id,
                                      int64_t user_id) const {
  if (amount < Decimal::FromInt(1)) throw errors::Text("amount must be >= 1");
  auto tx = store_->Begin();
  PurchaseOrder order = OrderFromLockedRow(store_->OrderByIDForUpdate(*tx, order_id));
  if (order.status == kStatusDraft || order.status == kStatusCancelled) {
    throw errors::Error(ErrDebtNotOpen);
  }
  // Checked against the locked row, so two payments cannot both use the same remaining debt: with
  // 500 left, two payments of 300 end with the second refused at 200.
  if (amount > order.remaining_amount) throw errors::Error(ErrPaymentExceedsDebt);
  std::string voucher_number;
  std::string account;
  if (voucher_id) {
    const VoucherRow v = store_->VoucherByIDForUpdate(*tx, *voucher_id);
    // Tested under the voucher's lock and set to used before the commit, so that two payments
    // cannot both take one voucher.
    if (v.status != kVoucherAvailable) throw errors::Error(ErrVoucherUnavailable);
    voucher_number = v.voucher_number;
    account = v.cash_account_code.value_or("");
  }
  account = PayingAccount(account);
  order.paid_amount += amount;
  order.remaining_amount -= amount;
  if (order.remaining_amount.IsNegative()) order.remaining_amount = kZero;
  // A received order keeps its status, since partial would open it to goods receipts again. Any
  // other open order becomes partial, even when this payment clears the debt, and so can still
  // receive goods.
  if (order.status != kStatusReceived) order.status = std::string(kStatusPartial);

  store_->UpdateOrder(*tx, RewriteParams(order));
  store_->SetOrderStatus(*tx, order.id, order.status);
  if (voucher_id) store_->UpdateVoucherStatus(*tx, *voucher_id, kVoucherUsed);

  const std::optional<int64_t> actor = PositiveOrNone(user_id);
  if (journal_) {
    // On the payment's own transaction: one connection, and the payment and
    // its journal are stored together or not at all.
    try {
      // The voucher number is empty when the payment has no voucher, and the actor is absent when
      // the user id is not positive.
      journal_(ctx, *tx, order.po_number, voucher_number, account, amount, actor);
    } catch (const std::exception& e) {
      // Accounting's refusal is answered here by its text, whatever answer
      // accounting gives its own value; any other failure stays what it is.
      throw errors::Wrap("posting jurnal pembayaran hutang", e,
                         errors::AnsweredKind(e) != nullptr ? &ErrJournalRefused : nullptr);
    }
  }
  tx->Commit();
  // The reader is not given the transaction, so it runs after the commit in order to see the new
  // amounts.
  return order_(order_id);
}

}  // namespace purchasing

/*
 * Checks, prices and stores purchase orders and moves them through their statuses. Create and
 * Update validate the header and price the lines before opening a transaction, then write order
 * and lines together. Status changes and deletes read the order inside the transaction and test
 * its status there before writing. Methods that return an order reload it through GetOrder, which
 * reads from the pool and so has to run after Commit.
 */
#include "internal/purchasing/orders/service.hpp"

#include "pkg/paging/paging.hpp"

namespace purchasing {
namespace {

const Decimal kZero;
const Decimal kHundred = Decimal::FromInt(100);
// Lower bound for a line that is kept: 0.001 passes, 0.0005 is refused, and exactly zero is
// skipped by Price before this bound applies.
const Decimal kMinQuantity = Decimal::Parse("0.001");

// A missing value and an empty string count as the same thing; the null test comes first so that
// the dereference is never reached without a value.
bool Empty(const std::optional<std::string>& s) { return !s || s->empty(); }

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may hold the
// reference.
const std::vector<std::string_view>& OrderSortKeys() {
  static const std::vector<std::string_view> keys = {
      "po_number", "supplier_name", "order_date", "expected_date", "status", "total_amount"};
  return keys;
}

// Tax is taken on the subtotal before the order discount and rounded to a whole amount. With
// subtotal 1004, tax 10 and discount 50, the rate is 0.1, the tax 100.4 becomes 100 and the total
// is 1054. A discount larger than subtotal plus tax gives a total of zero, not a negative one.
Totals ComputeTotals(const Decimal& subtotal, const Decimal& tax_percent,
                     const Decimal& discount_amount) {
  Totals t;
  const Decimal rate = tax_percent.Div(kHundred, 16);
  t.tax_amount = (subtotal * rate).Round(0);
  t.total_amount = subtotal + t.tax_amount - discount_amount;
  if (t.total_amount.IsNegative()) t.total_amount = kZero;
  return t;
}

// ---- service ----

OrderService::OrderService(std::shared_ptr<OrderStore> store, Seq seq,
                           timeutil::BusinessClock loc)
    : store_(std::move(store)), numbers_(std::move(seq), std::move(loc)) {}

// Throws at the first rule broken, so the order of the checks decides which message the caller
// sees. Zero ids are refused before the store is asked about them. An unknown supplier gives the
// same error as a missing one, whereas the two warehouse cases have separate messages.
void OrderService::CheckHeader(const POInput& in) const {
  if (in.supplier_id == 0) throw errors::Error(ErrSupplierRequired);
  if (!store_->SupplierExists(in.supplier_id)) throw errors::Error(ErrSupplierRequired);
  if (in.warehouse_id == 0) throw errors::Text("warehouse is required");
  if (!store_->WarehouseExists(in.warehouse_id)) throw errors::Text("warehouse not found");
  if (in.order_date.empty()) throw errors::Text("order_date is required");
  ValidateDate("order_date", in.order_date);
  ValidateOptionalDate("expected_date", in.expected_date);
  ValidateOptionalDate("due_date", in.due_date);
  // Both are YYYY-MM-DD here, so text order is date order.
  if (!Empty(in.expected_date) && *in.expected_date < in.order_date) {
    throw errors::Text("expected_date must be >= order_date");
  }
  // Both ends are allowed: 0 and 100 pass.
  if (in.tax_percent < kZero || in.tax_percent > kHundred) {
    throw errors::Text("tax_percent must be 0-100");
  }
  if (in.discount_amount < kZero) throw errors::Text("discount_amount must be >= 0");
}

// Turns the input lines into rows ready to store and adds up the order amounts. It reads products
// through the store's pool, which is why callers run it before Begin.
Priced OrderService::Price(const POInput& in) const {
  Priced p;
  for (const auto& line : in.items) {
    // Blank lines are dropped without an error. A negative quantity is not blank and fails the
    // minimum check below.
    if (line.product_id == 0 || line.quantity.IsZero()) continue;
    if (line.quantity < kMinQuantity) throw errors::Text("quantity must be >= 0.001");
    if (line.unit_price < kZero) throw errors::Text("unit_price must be >= 0");
    if (line.discount < kZero) throw errors::Text("discount must be >= 0");
    if (!store_->ProductExists(line.product_id)) throw errors::Error(ErrNotFound);
    // The line discount is an amount for the whole line, not per unit: 3 at 10 less 5 gives 25. If
    // the discount exceeds the line's value, the line counts as zero and does not reduce the other
    // lines.
    Decimal subtotal = line.unit_price * line.quantity - line.discount;
    if (subtotal.IsNegative()) subtotal = kZero;
    // The order id is not known at this point; Create and Update set it on each line before
    // storing it.
    p.lines.push_back(
        {0, line.product_id, line.quantity, line.unit_price, line.discount, subtotal});
    p.subtotal += subtotal;
  }
  // Tests the kept lines, so an input made up only of blank lines is refused as well.
  if (p.lines.empty()) throw errors::Error(ErrItemsRequired);
  Totals t = ComputeTotals(p.subtotal, in.tax_percent, in.discount_amount);
  p.tax_amount = t.tax_amount;
  p.total_amount = t.total_amount;
  return p;
}

PurchaseOrder OrderService::GetOrder(int64_t id) const {
  OrderRow row = store_->OrderByID(id);
  std::vector<POItem> items = store_->ItemsByOrder(id);
  return OrderFromRow(row, std::move(items));
}

PurchaseOrder OrderService::Create(const POInput& in) const {
  CheckHeader(in);
  if (in.items.empty()) throw errors::Error(ErrItemsRequired);
  // Lines and the number are settled before the transaction opens, so that a
  // transaction never waits on a pool connection of its own.
  Priced priced = Price(in);
  OrderParams p;
  p.po_number = POCode();
  p.supplier_id = in.supplier_id;
  p.warehouse_id = in.warehouse_id;
  p.created_by = in.created_by;
  p.order_date = in.order_date;
  p.expected_date = DatePtrOrNil(in.expected_date);
  p.due_date = DatePtrOrNil(in.due_date);
  p.status = std::string(kStatusDraft);
  p.subtotal = priced.subtotal;
  p.tax_amount = priced.tax_amount;
  p.discount_amount = in.discount_amount;
  p.total_amount = priced.total_amount;
  p.paid_amount = kZero;
  // Nothing has been paid on a new order, so the whole total is outstanding.
  p.remaining_amount = priced.total_amount;
  p.notes = in.notes;

  auto tx = store_->Begin();
  // The order goes in first because its lines need the id it returns.
  const int64_t id = store_->CreateOrder(*tx, p);
  for (auto& line : priced.lines) {
    line.purchase_order_id = id;
    store_->CreateItem(*tx, line);
  }
  tx->Commit();
  return GetOrder(id);
}

PurchaseOrder OrderService::Update(int64_t id, const POInput& in) const {
  CheckHeader(in);
  Priced priced = Price(in);

  auto tx = store_->Begin();
  // The draft check uses the row read in this transaction, and paid_amount comes from that row
  // too, never from the input.
  PurchaseOrder current = OrderFromLockedRow(store_->OrderByIDForUpdate(*tx, id));
  if (current.status != kStatusDraft) throw errors::Error(ErrNotDraft);
  OrderParams p;
  p.id = id;
  p.supplier_id = in.supplier_id;
  p.warehouse_id = in.warehouse_id;
  p.order_date = in.order_date;
  p.expected_date = DatePtrOrNil(in.expected_date);
  p.due_date = DatePtrOrNil(in.due_date);
  p.subtotal = priced.subtotal;
  p.tax_amount = priced.tax_amount;
  p.discount_amount = in.discount_amount;
  p.total_amount = priced.total_amount;
  p.paid_amount = current.paid_amount;
  // What was already paid counts against the new total: 500 with 200 paid leaves 300, while 150
  // with 200 paid leaves zero.
  p.remaining_amount = priced.total_amount - current.paid_amount;
  if (p.remaining_amount.IsNegative()) p.remaining_amount = kZero;
  p.notes = in.notes;
  store_->UpdateOrder(*tx, p);
  // Lines are replaced as a set, not matched one by one. The delete has to precede the inserts, or
  // it would remove the new lines too.
  store_->DeleteItems(*tx, id);
  for (auto& line : priced.lines) {
    line.purchase_order_id = id;
    store_->CreateItem(*tx, line);
  }
  tx->Commit();
  return GetOrder(id);
}

PurchaseOrder OrderService::Approve(int64_t id, int64_t approver_id) const {
  auto tx = store_->Begin();
  OrderCore current = store_->OrderByIDForUpdate(*tx, id);
  if (current.status != kStatusDraft) throw errors::Error(ErrNotDraft);
  // An approver id of zero or less is passed on as no approver.
  store_->ApproveOrder(*tx, id,
                       approver_id > 0 ? std::optional<int64_t>(approver_id) : std::nullopt);
  tx->Commit();
  return GetOrder(id);
}

PurchaseOrder OrderService::Cancel(int64_t id) const {
  auto tx = store_->Begin();
  OrderCore current = store_->OrderByIDForUpdate(*tx, id);
  // Any status other than these two can be cancelled, drafts included; cancelling a second time is
  // an error.
  if (current.status == kStatusReceived || current.status == kStatusCancelled) {
    throw errors::Error(ErrCannotCancel);
  }
  store_->SetOrderStatus(*tx, id, kStatusCancelled);
  tx->Commit();
  return GetOrder(id);
}

void OrderService::Delete(int64_t id) const {
  auto tx = store_->Begin();
  OrderCore current = store_->OrderByIDForUpdate(*tx, id);
  if (current.status != kStatusDraft) throw errors::Error(ErrNotDraft);
  // Lines and order are removed in one transaction, so if DeleteOrder throws, the commit is not
  // reached.
  store_->DeleteItems(*tx, id);
  store_->DeleteOrder(*tx, id);
  tx->Commit();
}

OrderPage OrderService::ListOrders(POFilter f) const {
  const paging::Page pg = paging::Normalize(f.page, f.per_page, {20, 100});
  // The normalized values go back into the filter so that the query and the page reported to the
  // caller agree.
  f.page = pg.page;
  f.per_page = pg.per_page;
  ListOrder order{SortByOrNil(f.sort_by, OrderSortKeys()), SortDirOrNil(f.sort_dir)};
  ListPage rows = store_->ListOrders(f, order);
  OrderPage out;
  out.page = f.page;
  out.per_page = f.per_page;
  out.total = rows.total;
  out.items.reserve(rows.rows.size());
  for (const auto& r : rows.rows) out.items.push_back(OrderFromListRow(r));
  return out;
}

PurchaseOrder OrderService::StampPrint(int64_t id, int64_t user_id, bool allow_reprint) const {
  const std::optional<int64_t> printer =
      user_id > 0 ? std::optional<int64_t>(user_id) : std::nullopt;
  // The stamp is a single call on the pool with no transaction around it, and its count alone
  // decides between success and the error path.
  if (store_->StampPrint(printer, id, allow_reprint) == 0) {
    // Nothing stamped: a missing order answers not found, so that the proxy
    // can tell it from the print-once refusal.
    store_->OrderByID(id);
    throw errors::Error(ErrAlreadyPrinted);
  }
  return GetOrder(id);
}

}  // namespace purchasing

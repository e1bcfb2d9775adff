// Back-office and field-sales order entry: create, update, notes and delete.
// Lines are priced by the server and reserved with every stock row locked at
// once in ascending product id, and only then is the order numbered from the
// "so" counter; an update releases its old lines before it reserves the new
// ones, under the same one lock.
#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/orders/service.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "internal/sales/pricing.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/text.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/httpresponse/failure.hpp"

namespace sales::orders {
namespace {

// Upper bound for tax_percent and for a line's discount_percent. Both are tested as kHundred <
// value, so exactly 100 passes and 100.01 is refused.
const Decimal kHundred = Decimal::FromInt(100);

// A context without a user does not count as warehouse. Create, Update and Delete answer this role
// with ErrNotFound; UpdateNotes does not ask.
bool IsWarehouseRole(const Context &ctx) {
  return ctx.user && std::string_view(ctx.user->role) == auth::kRoleWarehouse;
}

// The notes are lowered before the search, so "[METODE: qris]" counts, at the head or further in.
// What follows the colon is not looked at.
bool HasMethodTag(const std::string &notes) {
  return Lower(notes).find("[metode:") != std::string::npos;
}

// The method is written as given; Create and Update lower and trim it first. An empty method gives
// "[Metode: ]".
std::string MethodTag(std::string_view method) { return "[Metode: " + std::string(method) + "]"; }

// The tag at the head of the notes; blank notes become the tag alone.
std::string TaggedNotes(std::string_view method, const std::optional<std::string> &notes) {
  // Null notes and notes of blanks end up the same here. With "transfer", "  kirim  " becomes
  // "[Metode: transfer] kirim".
  const std::string_view body = notes ? TrimSpace(*notes) : std::string_view();
  if (body.empty()) return MethodTag(method);
  return MethodTag(method) + " " + std::string(body);
}

// The header checks create and update share.
void CheckAmounts(const SOInput &in) {
  if (in.tax_percent.IsNegative() || kHundred < in.tax_percent) {
    throw errors::Text("tax_percent must be 0-100");
  }
  if (in.discount_amount.IsNegative() || in.shipping_cost.IsNegative()) {
    throw errors::Text("discount_amount and shipping_cost must be >= 0");
  }
}

// The sort is stable, so two lines of the same product keep their request order.
void SortByProduct(std::vector<SOItem> &lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SOItem &a, const SOItem &b) { return a.product_id < b.product_id; });
}

}  // namespace

Service::Service(std::shared_ptr<const Core> core) : CoreFlow(std::move(core)) {}

// Replaces the lookup that Create uses to fill sales_id. Create tests it before the call, so a
// service without one takes orders with no sales person.
Service &Service::WithEmployeeLookup(EmployeeLookup lookup) {
  employee_lookup_ = std::move(lookup);
  return *this;
}

// Checks and prices the body's lines inside the transaction; the order lines
// (request order) and the sum of their subtotals.
std::pair<std::vector<SOItem>, Decimal> Service::PriceEntryLines(
    const Context &ctx, database::DBTX &db, const std::vector<SOItemInput> &items,
    std::optional<int64_t> customer_id) const {
  // requests and discounts grow together, so index i means the same line in both, and in the
  // priced answer. A skipped line must enter neither.
  std::vector<PriceRequest> requests;
  std::vector<Decimal> discounts;
  for (const SOItemInput &it : items) {
    // Skipped ahead of the checks below, so a bad quantity or price on a line without a product
    // refuses nothing.
    if (it.product_id == 0) continue;
    if (it.quantity < Decimal::FromInt(1)) throw errors::Text("quantity must be >= 1");
    // The client's price is checked but not copied into the request, so it has no influence on the
    // stored price.
    if (it.unit_price.IsNegative()) throw errors::Text("unit_price must be >= 0");
    if (it.discount_percent.IsNegative() || kHundred < it.discount_percent) {
      throw errors::Text("discount_percent must be 0-100");
    }
    if (!store_->ProductExists(&db, it.product_id)) throw errors::New(ErrNotFound);
    PriceRequest r;
    r.product_id = it.product_id;
    r.product_unit_id = it.product_unit_id;
    r.quantity = it.quantity;
    r.customer_id = customer_id;
    requests.push_back(r);
    discounts.push_back(it.discount_percent);
  }
  // Callers refuse an empty item list themselves; this catches a list such as two lines of product
  // 0, of which nothing is left.
  if (requests.empty()) throw errors::New(ErrItemsRequired);
  const std::vector<PricedLine> priced = core_->PriceLines(ctx, db, requests);
  // Discounts are matched to priced lines by position, so a differing count would read past the
  // end or leave lines out of the order.
  if (priced.size() != requests.size()) {
    throw errors::Text("pricing answered " + std::to_string(priced.size()) + " lines for " +
                       std::to_string(requests.size()));
  }
  std::vector<SOItem> lines;
  lines.reserve(priced.size());
  Decimal subtotal;
  for (size_t i = 0; i < priced.size(); ++i) {
    lines.push_back(ItemFromPricedLine(discounts[i], priced[i]));
    subtotal = subtotal + lines.back().subtotal;
  }
  return {std::move(lines), subtotal};
}

// Serves three callers: Create releases nothing, Delete reserves nothing, Update does both. With 1
// reserved by others, an old line of 3 and a new one of 1 on the same product take the row from 4
// to 1 and then to 2.
void Service::Rereserve(database::DBTX &db, int64_t warehouse_id,
                        const std::vector<SOItem> &released,
                        const std::vector<SOItem> &reserved) const {
  // Both lists go into a single Lock call. Locking the released rows first and the reserved ones
  // later would break the ascending order across the two sets.
  std::vector<int64_t> products;
  products.reserve(released.size() + reserved.size());
  for (const SOItem &l : released) products.push_back(l.product_id);
  for (const SOItem &l : reserved) products.push_back(l.product_id);
  StockRows rows = stockrows::Lock(db, warehouse_id, std::move(products));
  // Releasing first lets an order reuse its own stock. With 10 on hand and 8 held by this order, a
  // change to 9 fits after the release, while before it only 2 are free.
  for (const SOItem &l : released) stockrows::Release(rows.at(l.product_id), StockQuantityOf(l));
  for (const SOItem &l : reserved) core_->ReserveRow(rows.at(l.product_id), StockQuantityOf(l));
  // Release and ReserveRow change the locked rows in memory; without this call nothing reaches the
  // table.
  stockrows::Save(db, rows, ErrNotFound);
}

// Takes the lines by value and sorts its own vector. The order must already exist, since its id
// goes into each line before the insert.
void Service::InsertLines(database::DBTX &db, int64_t order_id, std::vector<SOItem> lines) const {
  SortByProduct(lines);
  for (SOItem &line : lines) {
    line.sales_order_id = order_id;
    store_->CreateItem(db, CreateItemParams(line));
  }
}

// A retry runs the whole lambda again from the role check, so it derives its values from in afresh
// and hands out nothing but the new id.
SalesOrder Service::Create(const Context &ctx, const SOInput &in) {
  // The order is read back once it has committed, outside the retried run.
  const int64_t id = database::RetryingTx("sales order", [&] {
    if (IsWarehouseRole(ctx)) throw errors::New(ErrNotFound);
    // A caller limited to one store who names none is bound to that store. One with several stores
    // must name one, and a store outside the scope is answered as not found.
    const auto binding = auth::NewStoreScope(ctx.store_ids).ResolveStoreBinding(in.store_id);
    if (!binding.ok) throw errors::New(ErrNotFound);

    // Customer 0 becomes the walk-in customer's id for the header. Further down, in.customer_id is
    // tested again, because pricing must still tell a walk-in sale from a named customer.
    const int64_t customer_id = core_->ResolveWalkIn(in.customer_id);
    if (!store_->CustomerExists(nullptr, customer_id)) throw errors::New(ErrCustomerRequired);
    const std::string order_date =
        in.order_date.empty() ? timeutil::BusinessClock::FormatDate(clock_.Today()) : in.order_date;
    if (in.items.empty()) throw errors::New(ErrItemsRequired);
    CheckAmounts(in);
    const std::optional<std::string> source_type = NormalizeSourceType(in.source_type);
    const int64_t warehouse_id =
        in.warehouse_id ? *in.warehouse_id : store_->FirstActiveWarehouse(nullptr);
    // Before the transaction: the lookup works on the pool (and may link or
    // create the employee), which must not wait while this order holds a
    // connection.
    std::optional<int64_t> sales_id;
    // User id 0 is not looked up. sales_id stays null then, and also when the lookup answers 0.
    if (ctx.user && ctx.user->id != 0 && employee_lookup_) {
      try {
        const int64_t employee = FromPort([&] { return employee_lookup_(ctx, ctx.user->id); });
        if (employee != 0) sales_id = employee;
      } catch (const errors::Error &e) {
        // No employee to be found (the port's typed answer): the order is
        // taken without a sales person. A lookup that failed fails the order.
        if (httpresponse::IsDatabaseFailure(e)) throw;
      }
    }

    // From here on the work belongs to one transaction: a throw before Commit undoes the
    // reservations, the drawn number and the inserted rows together.
    auto tx = store_->Begin();
    int32_t terms = 0;
    // Terms that are sent win, even 0. The value is stored and also picks the default payment tag
    // below.
    if (in.payment_terms) {
      terms = *in.payment_terms;
    } else {
      try {
        terms = store_->CustomerPaymentTerms(*tx, customer_id);
      } catch (const errors::Error &e) {
        // A customer gone since the check above has no terms; a failed read
        // fails the order.
        if (!errors::Is(e, ErrNotFound)) throw;
      }
    }

    // Walk-in sales carry no customer, so they get no membership price.
    const std::optional<int64_t> price_customer =
        in.customer_id != 0 ? std::optional<int64_t>(in.customer_id) : std::nullopt;
    auto [lines, subtotal] = PriceEntryLines(ctx, *tx, in.items, price_customer);
    const OrderTotals totals =
        ComputeOrderTotals(subtotal, in.tax_percent, in.discount_amount, in.shipping_cost);
    // Rows first, the number last: "so" stays locked until the commit.
    Rereserve(*tx, warehouse_id, {}, lines);
    // The number is drawn through tx, so a creation that fails later gives it back.
    const std::string number = core_->OrderCode(kSeqOrder, kPrefixOrder, tx.get());

    std::string method;
    // An empty method falls back on the terms: 30 gives "tempo", 0 gives "cash". A method of
    // blanks enters this branch, trims to nothing and leaves the notes without a tag.
    if (in.payment_method && !in.payment_method->empty()) {
      method = Lower(TrimSpace(*in.payment_method));
    } else {
      method = terms > 0 ? "tempo" : "cash";
    }
    std::optional<std::string> notes = in.notes;
    if (!method.empty() && (!notes || !HasMethodTag(*notes))) notes = TaggedNotes(method, notes);

    CreateSalesOrderParams p;
    p.so_number = number;
    p.customer_id = customer_id;
    p.warehouse_id = warehouse_id;
    p.sales_id = sales_id;
    // A date that cannot be read becomes null here, and the table's not-null rule then refuses the
    // order.
    p.order_date = DateOrNil(order_date);
    p.status = std::string(in.submit_for_approval ? kStatusPendingApproval : kStatusDraft);
    p.order_type =
        in.order_type && !in.order_type->empty() ? *in.order_type : std::string(kOrderTypeRegular);
    p.source_type = source_type;
    p.payment_terms = terms;
    p.subtotal = subtotal;
    p.tax_amount = totals.tax_amount;
    p.discount_amount = totals.discount_amount;
    p.total_amount = totals.total_amount;
    p.paid_amount = Decimal();
    p.remaining_amount = totals.total_amount;
    p.shipping_cost = in.shipping_cost;
    p.shipping_address = in.shipping_address;
    p.notes = notes;
    p.store_id = binding.store_id;
    const CreatedOrder created = store_->CreateOrder(*tx, p);

    // Supervisor and urgency are not among the CreateOrder parameters, so they need the new id and
    // a second statement in the same transaction.
    if (in.supervisor_id || in.is_urgent) {
      store_->SetOrderApproval(*tx, created.id, in.supervisor_id, in.is_urgent);
    }
    InsertLines(*tx, created.id, std::move(lines));
    tx->Commit();
    return created.id;
  });
  return Get(ctx, id);
}

SalesOrder Service::Update(const Context &ctx, int64_t id, const SOInput &in) {
  database::RetryingTx("sales order update", [&] {
    if (IsWarehouseRole(ctx)) throw errors::New(ErrNotFound);
    auto tx = store_->Begin();
    const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
    // Scope is checked before status, so an order of another store answers not found and its
    // status stays hidden.
    core_->CheckScope(ctx, row.store_id);
    if (row.status != kStatusDraft) throw errors::New(ErrNotDraft);
    // Unlike Create, 0 is not turned into the walk-in customer. An unknown id is not looked up
    // here; the table's foreign key refuses it.
    if (in.customer_id == 0) throw errors::New(ErrCustomerRequired);
    if (in.order_date.empty()) throw errors::Text("order_date is required");
    if (in.items.empty()) throw errors::New(ErrItemsRequired);
    CheckAmounts(in);
    const std::optional<std::string> source_type = NormalizeSourceType(in.source_type);
    // The body's warehouse_id is not read: old reservations have to be released in the warehouse
    // that holds them.
    const int64_t warehouse_id =
        row.warehouse_id ? *row.warehouse_id : store_->FirstActiveWarehouse(tx.get());

    std::vector<SOItem> old_lines;
    // Read before DeleteItems, because these rows say how much to release.
    for (const auto &old : store_->ItemsByOrder(id, tx.get()))
      old_lines.push_back(ItemFromRow(old));
    auto [lines, subtotal] = PriceEntryLines(ctx, *tx, in.items, in.customer_id);
    // The old lines released before the new ones are reserved, every row
    // locked at once; a later failure rolls both back.
    Rereserve(*tx, warehouse_id, old_lines, lines);
    store_->DeleteItems(*tx, id);

    const OrderTotals totals =
        ComputeOrderTotals(subtotal, in.tax_percent, in.discount_amount, in.shipping_cost);
    // Payments already made are kept. With 500 paid, a new total of 500 leaves 0 and one of 300 is
    // refused, which also rolls back the reservations changed above.
    const Decimal remaining = totals.total_amount - row.paid_amount;
    if (remaining.IsNegative()) throw errors::Text("paid_amount exceeds new total");

    // The sent notes replace the stored ones, so null clears them. Without a payment method no tag
    // is added, whatever the terms.
    std::optional<std::string> notes = in.notes;
    if (in.payment_method && !in.payment_method->empty()) {
      // A blank method still writes its (empty) tag here.
      const std::string method = Lower(TrimSpace(*in.payment_method));
      if (!notes || !HasMethodTag(*notes)) notes = TaggedNotes(method, notes);
    }

    UpdateSalesOrderParams p;
    p.id = id;
    p.so_number = row.so_number;
    p.customer_id = in.customer_id;
    p.warehouse_id = warehouse_id;
    p.sales_id = row.sales_id;
    p.order_date = DateOrNil(in.order_date);
    p.status = row.status;
    p.order_type = row.order_type;
    // A source type that normalizes to nothing keeps the stored one.
    p.source_type = source_type ? source_type : row.source_type;
    // Terms follow the order, not the customer: a new customer on the order does not bring in that
    // customer's terms.
    p.payment_terms = in.payment_terms ? *in.payment_terms : row.payment_terms;
    p.subtotal = subtotal;
    p.tax_amount = totals.tax_amount;
    p.discount_amount = totals.discount_amount;
    p.total_amount = totals.total_amount;
    p.paid_amount = row.paid_amount;
    p.remaining_amount = remaining;
    p.shipping_cost = in.shipping_cost;
    p.shipping_address = in.shipping_address;
    p.notes = notes;
    p.delivery_date = row.delivery_date;
    p.store_id = row.store_id;
    store_->UpdateOrder(*tx, p);

    InsertLines(*tx, id, std::move(lines));
    tx->Commit();
  });
  return Get(ctx, id);
}

// Works in any status but cancelled, asks for no role and adds no payment tag; null clears the
// notes.
SalesOrder Service::UpdateNotes(const Context &ctx, int64_t id,
                                const std::optional<std::string> &notes) {
  auto tx = store_->Begin();
  const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
  core_->CheckScope(ctx, row.store_id);
  if (row.status == kStatusCancelled) throw errors::New(ErrOrderCancelled);
  store_->UpdateOrderNotes(*tx, id, notes);
  tx->Commit();
  return Get(ctx, id);
}

void Service::Delete(const Context &ctx, int64_t id) {
  return database::RetryingTx("sales order delete", [&] {
    if (IsWarehouseRole(ctx)) throw errors::New(ErrNotFound);
    auto tx = store_->Begin();
    const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
    core_->CheckScope(ctx, row.store_id);
    if (row.status != kStatusDraft) throw errors::New(ErrNotDraft);
    const auto items = store_->ItemsByOrder(id, tx.get());
    // Lines without a warehouse have no stock row to release, and the dereference below needs a
    // value. An order with neither lines nor warehouse can still be deleted.
    if (!row.warehouse_id && !items.empty()) throw errors::New(ErrNotDraft);
    if (!items.empty()) {
      std::vector<SOItem> old_lines;
      old_lines.reserve(items.size());
      for (const auto &old : items) old_lines.push_back(ItemFromRow(old));
      Rereserve(*tx, *row.warehouse_id, old_lines, {});
    }
    // The lines go before the order row that their sales_order_id points to.
    store_->DeleteItems(*tx, id);
    store_->DeleteOrder(*tx, id);
    tx->Commit();
  });
}

}  // namespace sales::orders

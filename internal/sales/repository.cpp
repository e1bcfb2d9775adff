// The storage methods of orders, lines, statuses, notes, the shift link,
// customers, products, stores, warehouses and the store of a cashier shift.
#include <utility>

#include "internal/auth/storequeries.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/store.hpp"

namespace sales {
namespace {

// Marked noreturn so that the code after a failed check can use the value without another branch.
[[noreturn]] void NotFound() { throw errors::Error(ErrNotFound); }

}  // namespace

// Null means the pool: the statement then runs outside the caller's transaction and does not see
// its uncommitted writes. Methods that take a reference instead leave the caller no such default.
database::DBTX& Repository::OnOrPool(database::DBTX* db) { return db ? *db : *pool_; }

CreatedOrder Repository::CreateOrder(database::DBTX& db, const CreateSalesOrderParams& p) {
  return CreateSalesOrder(db, p);
}

// A result of zero is read as no such order and thrown, so a caller that gets past this call knows
// the update met a row.
void Repository::UpdateOrder(database::DBTX& db, const UpdateSalesOrderParams& p) {
  if (UpdateSalesOrder(db, p) == 0) NotFound();
}

void Repository::DeleteOrder(database::DBTX& db, int64_t id) {
  if (DeleteSalesOrder(db, id) == 0) NotFound();
}

// Reads on the pool, so inside an open transaction it shows the order as last committed; use
// OrderByIDForUpdate with the transaction's handle there.
GetSalesOrderByIDRow Repository::OrderByID(int64_t id) {
  auto row = GetSalesOrderByID(*pool_, id);
  if (!row) NotFound();
  return std::move(*row);
}

// The handle is required because a row lock lasts only as long as the transaction that took it.
GetSalesOrderByIDRow Repository::OrderByIDForUpdate(database::DBTX& db, int64_t id) {
  auto row = GetSalesOrderByIDForUpdate(db, id);
  if (!row) NotFound();
  return std::move(*row);
}

// An empty answer is handed back as it is, not turned into not found as in OrderByID.
std::optional<int64_t> Repository::OrderShiftID(database::DBTX* db, int64_t id) {
  return GetSalesOrderShiftID(OnOrPool(db), id);
}

// Does not look at a row count, unlike UpdateOrder, so it gives no sign of whether the order
// exists.
void Repository::SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  SetSalesOrderStatus(db, id, status);
}

void Repository::UpdateOrderNotes(database::DBTX& db, int64_t id,
                                  const std::optional<std::string>& notes) {
  if (UpdateSalesOrderNotes(db, id, notes) == 0) NotFound();
}

void Repository::SetSalesOrderShift(database::DBTX* db, int64_t order_id, int64_t shift_id) {
  // The namespace is spelled out because the member of the same name hides the free function here.
  sales::SetSalesOrderShift(OnOrPool(db), order_id, shift_id);
}

OrderPage Repository::ListOrders(const SOFilter& f) {
  OrderPage page;
  // Decided once and passed to both statements, so the total and the rows are searched the same
  // way.
  const bool search_led = SalesOrderSearchLed(*pool_, f);
  page.total = CountSalesOrders(*pool_, f, search_led);
  page.rows = ListSalesOrders(*pool_, f, search_led);
  return page;
}

sales::SalesOrdersSummary Repository::SalesOrdersSummary(
    const std::optional<std::vector<int64_t>>& allowed_store_ids) {
  return GetSalesOrdersSummary(*pool_, allowed_store_ids);
}

OrdersSummary Repository::MyOrdersSummary(int64_t customer_id) {
  return sales::MyOrdersSummary(*pool_, customer_id);
}

int64_t Repository::CreateItem(database::DBTX& db, const CreateSalesOrderItemParams& p) {
  return CreateSalesOrderItem(db, p);
}

void Repository::CreateItems(database::DBTX& db, int64_t order_id,
                             const std::vector<CreateSalesOrderItemParams>& lines) {
  CreateSalesOrderItems(db, order_id, lines);
}

std::vector<ListSalesOrderItemsRow> Repository::ItemsByOrder(int64_t order_id,
                                                         database::DBTX* db) {
  return ListSalesOrderItems(OnOrPool(db), order_id);
}

void Repository::DeleteItems(database::DBTX& db, int64_t order_id) {
  DeleteSalesOrderItems(db, order_id);
}

// One statement for the lines and one more for each line, all on the pool, so returns not yet
// committed are not counted.
std::map<int64_t, Decimal> Repository::ReturnedQtyByOrder(int64_t order_id) {
  std::map<int64_t, Decimal> out;
  for (const auto& line : ListSalesOrderItems(*pool_, order_id)) {
    Decimal sum = sales::SumReturnedQtyByOrderItem(*pool_, line.id);
    if (!sum.IsZero()) out.emplace(line.id, sum);
  }
  return out;
}

bool Repository::CustomerExists(database::DBTX* db, int64_t id) {
  return CountCustomersActive(OnOrPool(db), id) > 0;
}

bool Repository::ProductExists(database::DBTX* db, int64_t id) {
  return CountProductsActive(OnOrPool(db), id) > 0;
}

Decimal Repository::ProductSellingPrice(database::DBTX* db, int64_t product_id) {
  auto price = GetProductSellingPrice(OnOrPool(db), product_id);
  // Core::PriceLines lets this error through, so without a pricing port one unknown product fails
  // the whole request.
  if (!price) NotFound();
  return *price;
}

int64_t Repository::CustomerByUserID(database::DBTX* db, int64_t user_id) {
  try {
    return GetCustomerIDByUserID(OnOrPool(db), user_id);
  } catch (const std::exception& e) {
    // Its callers read exactly not found as "the user has no customer".
    if (errors::Is(e, database::ErrNoRows)) NotFound();
    // A bare throw keeps the original exception and its type, which throwing e would cut down to
    // std::exception.
    throw;
  }
}

std::optional<int64_t> Repository::CustomerAssignedSalesID(database::DBTX* db,
                                                           int64_t customer_id) {
  return GetCustomerAssignedSales(OnOrPool(db), customer_id);
}

int64_t Repository::FirstActiveWarehouse(database::DBTX* db) {
  // Orders fall back to the first warehouse even when none is marked active.
  return sales::FirstActiveWarehouse(OnOrPool(db)).value_or(1);
}

FirstStore Repository::FirstActiveStore(database::DBTX* db) {
  return sales::FirstActiveStore(OnOrPool(db));
}

void Repository::ValidateCheckoutWarehouse(database::DBTX* db, int64_t warehouse_id) {
  auto active = WarehouseIsActive(OnOrPool(db), warehouse_id);
  // No answer for the warehouse and an inactive one are refused alike. The empty test comes first,
  // as the value may only be read when there is one.
  if (!active || !*active) {
    throw errors::WithText(ErrInvalidCheckout,
                           std::string(ErrInvalidCheckout.text) + ": choose an active warehouse");
  }
}

int64_t Repository::WarehouseForStore(database::DBTX* db, int64_t store_id) {
  auto warehouse = auth::WarehouseForStore(OnOrPool(db), store_id);
  if (!warehouse) NotFound();
  return *warehouse;
}

bool Repository::IsStoreActive(database::DBTX* db, int64_t store_id) {
  return auth::IsStoreActive(OnOrPool(db), store_id);
}

bool Repository::IsUserInActiveStore(database::DBTX* db, int64_t user_id, int64_t store_id) {
  return auth::IsUserInActiveStore(OnOrPool(db), user_id, store_id);
}

// An empty result means the combined read failed, not that the user or store was refused; the
// caller still has to make the checks one by one.
std::optional<auth::StoreChecks> Repository::TillStoreChecks(int64_t user_id, int64_t store_id) {
  try {
    return auth::ReadStoreChecks(*pool_, user_id, store_id);
  } catch (const std::exception& e) {
    // No free connection in time: reading one by one would wait again.
    if (errors::Is(e, database::ErrPoolTimeout)) throw;
    return std::nullopt;
  }
}

std::vector<int64_t> Repository::ActiveStoresForUser(database::DBTX* db, int64_t user_id) {
  return auth::StoresForUser(OnOrPool(db), user_id);
}

// Two kinds of absence are kept apart: a shift that does not exist is thrown as not found, while
// one that exists without a store returns an empty value.
std::optional<int64_t> Repository::ShiftStoreID(database::DBTX* db, int64_t shift_id) {
  auto shift = GetCashierShiftStoreID(OnOrPool(db), shift_id);
  if (!shift.found) NotFound();
  return shift.store_id;
}

// Returns nothing about whether the store was written; a caller that needs the store now bound to
// the shift reads it with ShiftStoreID.
void Repository::SetShiftStoreID(database::DBTX* db, int64_t shift_id, int64_t store_id) {
  SetCashierShiftStoreIfUnset(OnOrPool(db), shift_id, store_id);
}

}  // namespace sales

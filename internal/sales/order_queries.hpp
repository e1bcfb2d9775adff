#pragma once
// The sales statements on orders, lines, customers, products, warehouses and
// cashier shifts, with the list, its summary and the buyer's counts. Each runs
// one statement on the handle it is given (the pool, or the caller's
// transaction). Distribution, the galon depot and purchasing call some of
// them directly (order lines, order status, customer and product checks, the
// customer of a user), so their answers for "nothing there" are part of
// their contract and stated per function.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/model.hpp"

namespace database {
class DBTX;
class Result;
struct Statement;
}

namespace sales {

// The order list's filter. Empty texts, an absent store, an absent scope and
// false flags restrict nothing; a customer id below 1 means any customer.
struct SOFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;          // number, customer, sales person or address, ignoring case
  std::string number;          // the whole number, ignoring case and surrounding blanks
  std::string status;          // one status or several joined by commas, compared untrimmed
  std::string payment_status;  // applied after the read by the service
  int64_t customer_id = 0;
  std::string order_type;
  std::string source_type;
  std::string date_from;  // YYYY-MM-DD; anything else is no bound
  std::string date_to;
  std::optional<int64_t> store_id;
  // The caller's store scope: orders of these stores and orders without a
  // store. A given but empty list leaves only the orders without a store.
  std::optional<std::vector<int64_t>> allowed_store_ids;
  bool exclude_unapproved = false;
  bool exclude_pickup = false;
  bool pickup_only = false;
  std::string sort_by;   // so_number, customer_name, sales_name, order_date, status,
                         // total_amount or created_at; else newest id first
  std::string sort_dir;  // asc (or empty) or desc; anything else is newest id first
};

struct SalesOrdersSummary {
  int64_t today_count = 0;
  Decimal today_revenue;
  int64_t processing_count = 0;
  int64_t pending_approval_count = 0;
};
BOOST_DESCRIBE_STRUCT(SalesOrdersSummary, (),
                      (today_count, today_revenue, processing_count, pending_approval_count))

// A buyer's storefront orders by stage.
struct OrdersSummary {
  int64_t pending = 0;
  int64_t processing = 0;
  int64_t shipping = 0;
  int64_t delivered = 0;
  int64_t cancelled = 0;
};
BOOST_DESCRIBE_STRUCT(OrdersSummary, (), (pending, processing, shipping, delivered, cancelled))

struct CreatedOrder {
  int64_t id = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CreatedOrder, (), (id, created_at, updated_at))

// One page of the order list and the count of every matching order.
struct OrderPage {
  std::vector<ListSalesOrdersRow> rows;
  int64_t total = 0;
};

// The active store with the lowest id; found is false when none is active.
struct FirstStore {
  int64_t store_id = 0;
  int64_t warehouse_id = 0;
  bool found = false;
};

// ---- orders ----

CreatedOrder CreateSalesOrder(database::DBTX& db, const CreateSalesOrderParams& p);
// The same insert with an id drawn beforehand (NextOrderAndInvoiceIDs), as a
// statement for the caller to send with others; it answers one row.
// points_accrued: the order earns no loyalty points and is stored settled.
database::Statement CreateSalesOrderWithIDStatement(int64_t id, const CreateSalesOrderParams& p,
                                                    bool points_accrued = false);
// A new order's id and its invoice's id, drawn from their tables' sequences
// (which lock nothing).
std::pair<int64_t, int64_t> NextOrderAndInvoiceIDs(database::DBTX& db);
// The same in two halves, for a caller that sends it with others.
database::Statement NextOrderAndInvoiceIDsStatement();
std::pair<int64_t, int64_t> NextOrderAndInvoiceIDsFrom(const database::Result& res);
// Rows changed.
int64_t UpdateSalesOrder(database::DBTX& db, const UpdateSalesOrderParams& p);
// Rows deleted; the lines go with the order.
int64_t DeleteSalesOrder(database::DBTX& db, int64_t id);
std::optional<GetSalesOrderByIDRow> GetSalesOrderByID(database::DBTX& db, int64_t id);
// The same read, locking the order row alone.
std::optional<GetSalesOrderByIDRow> GetSalesOrderByIDForUpdate(database::DBTX& db, int64_t id);
// The statements of GetSalesOrderByID and ListSalesOrderItems, for a caller
// that sends them with others in one round trip.
database::Statement GetSalesOrderByIDStatement(int64_t id);
database::Statement GetSalesOrderByIDForUpdateStatement(int64_t id);
database::Statement ListSalesOrderItemsStatement(int64_t order_id);
// None for an order without a shift; database::ErrNoRows for a missing order.
std::optional<int64_t> GetSalesOrderShiftID(database::DBTX& db, int64_t id);
// Sets status and updated_at; rows changed, 0 (no error) for a missing order.
int64_t SetSalesOrderStatus(database::DBTX& db, int64_t id, std::string_view status);
// Rows changed.
int64_t UpdateSalesOrderNotes(database::DBTX& db, int64_t id,
                              const std::optional<std::string>& notes);
// Rows changed. The closed-shift guard refuses a link to a shift that is not
// open.
int64_t SetSalesOrderShift(database::DBTX& db, int64_t order_id, int64_t shift_id);

// ---- list and counts ----

// Whether the list's search is read from the orders it finds (few enough, and
// no customer or number asked) rather than by testing every order; either way
// the rows are the same. Costs one bounded read when a search is given.
bool SalesOrderSearchLed(database::DBTX& db, const SOFilter& f);
int64_t CountSalesOrders(database::DBTX& db, const SOFilter& f);
int64_t CountSalesOrders(database::DBTX& db, const SOFilter& f, bool search_led);
// One page: LIMIT per_page OFFSET per_page * (page - 1), as given; an offset
// beyond the 64-bit range reads as the largest one.
std::vector<ListSalesOrdersRow> ListSalesOrders(database::DBTX& db, const SOFilter& f);
std::vector<ListSalesOrdersRow> ListSalesOrders(database::DBTX& db, const SOFilter& f,
                                                bool search_led);
// Over orders without a store or of the allowed stores; no list or an empty
// one counts every order. "Today" is the database's current date.
SalesOrdersSummary GetSalesOrdersSummary(database::DBTX& db,
                                         const std::optional<std::vector<int64_t>>& allowed);
// The customer's ecommerce orders.
OrdersSummary MyOrdersSummary(database::DBTX& db, int64_t customer_id);

// ---- lines ----

// The new line's id.
int64_t CreateSalesOrderItem(database::DBTX& db, const CreateSalesOrderItemParams& p);
// The insert of CreateSalesOrderItems as a statement to send with other
// writes (at least one line): one row per line, in one statement.
database::Statement CreateSalesOrderItemsStatement(
    int64_t order_id, const std::vector<CreateSalesOrderItemParams>& lines);
// An order's invoice with an id drawn beforehand; it answers one row.
database::Statement CreateSalesInvoiceWithIDStatement(int64_t id, const CreateInvoiceParams& p);
// The payment of a sale rung up at the till, in the transaction that holds
// the sale's open shift locked from its start: the shift cannot close before
// the commit, so no check of it stands between the insert and its row.
database::Statement CreateTillPaymentStatement(const CreatePaymentParams& p);
// The lines of one order (their sales_order_id is ignored) in one statement.
void CreateSalesOrderItems(database::DBTX& db, int64_t order_id,
                           const std::vector<CreateSalesOrderItemParams>& lines);
// The order's lines with product code and name, by line id; empty for none.
std::vector<ListSalesOrderItemsRow> ListSalesOrderItems(database::DBTX& db, int64_t order_id);
void DeleteSalesOrderItems(database::DBTX& db, int64_t order_id);
// Quantity already returned of one order line; 0 when none.
Decimal SumReturnedQtyByOrderItem(database::DBTX& db, int64_t order_item_id);

// ---- customers and products ----

// 1 for a customer of that id without a deletion stamp, else 0.
int64_t CountCustomersActive(database::DBTX& db, int64_t customer_id);
// 1 for a product of that id without a deletion stamp, else 0.
int64_t CountProductsActive(database::DBTX& db, int64_t product_id);
// The live customer of the user; database::ErrNoRows when there is none.
int64_t GetCustomerIDByUserID(database::DBTX& db, int64_t user_id);
// None when the product is missing or deleted.
std::optional<Decimal> GetProductSellingPrice(database::DBTX& db, int64_t product_id);
// None when the customer is missing, deleted or has no sales person.
std::optional<int64_t> GetCustomerAssignedSales(database::DBTX& db, int64_t customer_id);

// ---- warehouses, stores and shifts ----

// None when no warehouse is active.
std::optional<int64_t> FirstActiveWarehouse(database::DBTX& db);
FirstStore FirstActiveStore(database::DBTX& db);
// None when the warehouse is missing.
std::optional<bool> WarehouseIsActive(database::DBTX& db, int64_t warehouse_id);
struct ShiftStore {
  bool found = false;
  std::optional<int64_t> store_id;
};
ShiftStore GetCashierShiftStoreID(database::DBTX& db, int64_t shift_id);
// Gives the shift the store only when it has none; rows changed.
int64_t SetCashierShiftStoreIfUnset(database::DBTX& db, int64_t shift_id, int64_t store_id);

}  // namespace sales

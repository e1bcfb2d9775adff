#pragma once
// The order flow: entry, approval and cancellation, fulfilment and the order
// reads. Built once
// at start and shared by all requests; its options are set before the first
// request and never changed after. Failures are thrown as errors::Error (the
// values of errors.hpp, bare or wrapped, or a plain text).
//
// Lock order, for every write that touches money or stock (finance keeps the
// same): sales order -> delivery orders -> shipments -> collection sheets ->
// stock rows (ascending product id) -> invoices (ascending id) -> payments.
// The till's cashier shift row comes right after its order (a till sale,
// which has no order yet, takes it first). A path that starts from a child
// row (a gateway reference, an invoice, a payment) reads the ids it needs
// without a lock, locks in this order and checks again what it read before
// deciding anything.
#include <boost/describe/class.hpp>
#include <date/date.h>

#include <array>
#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"
#include "internal/sales/returns.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}

namespace sales {

// ---- order reads (queries) ----
// One page of orders: the rows, the count of every matching order, and the
// page and page size the read applied.
struct OrderListPage {
  std::vector<SalesOrder> orders;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The buyer's own order list: page, page size and one status (or several
// joined by commas), untrimmed.
struct MyOrdersFilter {
  int64_t page = 0;
  int64_t per_page = 0;
  std::string status;
};

// The list's sort: a column the order list knows (none for any other key,
// which leaves the newest id first) and asc or desc.
struct SOSort {
  std::string column;
  std::string dir;
};
SOSort NormalizeSOSort(std::string_view key, std::string_view dir);

// ---- the order's sales person (order API) ----
// The employee id of a user, on a connection of its own (never the caller's
// transaction); throws when there is none. Order entry records a non-zero id
// as the order's sales person and saves the order without one on failure.
using EmployeeLookup = std::function<int64_t(const Context& ctx, int64_t user_id)>;
// ---- order entry ----
// One line of an order body. The unit price is only checked: the server
// prices every line.
struct SOItemInput {
  int64_t product_id = 0;  // 0: the line is skipped
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal discount_percent;
};
BOOST_DESCRIBE_STRUCT(SOItemInput, (),
                      (product_id, product_unit_id, quantity, unit_price, discount_percent))
constexpr auto JSONRules(const SOItemInput*) {
  return std::array{jsonx::Scale("quantity", kLineQuantityScale), jsonx::Money("unit_price"),
                    jsonx::Scale("discount_percent", 2)};
}

// The body of order creation and update. Members that update ignores are
// noted on Service::Update.
struct SOInput {
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::string order_date;  // YYYY-MM-DD
  std::optional<std::string> order_type;
  Decimal tax_percent;
  Decimal discount_amount;
  Decimal shipping_cost;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::vector<SOItemInput> items;
  std::optional<int64_t> store_id;
  std::optional<std::string> source_type;
  std::optional<std::string> payment_method;
  std::optional<int32_t> payment_terms;
  bool submit_for_approval = false;
  std::optional<int64_t> supervisor_id;
  bool is_urgent = false;
};
BOOST_DESCRIBE_STRUCT(SOInput, (),
                      (customer_id, warehouse_id, order_date, order_type, tax_percent,
                       discount_amount, shipping_cost, shipping_address, notes, items, store_id,
                       source_type, payment_method, payment_terms, submit_for_approval,
                       supervisor_id, is_urgent))
constexpr auto JSONRules(const SOInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::FreeText("shipping_address"),
                    jsonx::Money("discount_amount"), jsonx::Money("shipping_cost")};
}

// The body of the notes update.
struct SONotesInput {
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(SONotesInput, (), (notes))
constexpr auto JSONRules(const SONotesInput*) { return std::array{jsonx::FreeText("notes")}; }

class Service : public Core, public OrderReader {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);
  explicit Service(Core core);

  // ---- order API: the sales person lookup and the order reads ----
  Service& WithEmployeeLookup(EmployeeLookup lookup);

  // ---- order reads (queries) ----
  // Visibility: an order of a store outside the caller's store scope is
  // missing (ErrNotFound); the warehouse role never sees draft or
  // pending_approval orders; a buyer's list holds it to its customer.
  //
  // The order with its lines, supervisor and invoice, as the caller may see
  // it; ErrNotFound for a missing order and one the caller may not see.
  SalesOrder Get(const Context& ctx, int64_t id) const override;
  // The order of the exact number (trimmed, any case) among the caller's
  // visible orders, each line with its returned quantity; ErrNotFound when
  // there is none.
  SalesOrder ForReturnLookup(const Context& ctx, std::string_view number) const;
  // One page of the back-office list. Throws "date_from must be YYYY-MM-DD"
  // (or date_to) for a malformed bound. A page past the end, however large,
  // is empty.
  OrderListPage List(const Context& ctx, SOFilter f) const;
  // The list's summary block over the caller's store scope: a caller held to
  // no store counts only the orders without a store, as its list shows them.
  SalesOrdersSummary ListSummary(const Context& ctx) const;
  // Store-pickup orders with their lines: by exact number (trimmed, any
  // case) when one is given, else by search text; storefront orders only when
  // neither is given.
  OrderListPage ForPickupLookup(const Context& ctx, std::string_view number,
                                std::string_view search, std::string_view status, int64_t page,
                                int64_t per_page) const;
  // Active approvers by name, with their role labels.
  std::vector<SupervisorOption> ListSupervisors() const;
  // The user's storefront orders, newest first; empty without a customer.
  OrderListPage MyOrders(const Context& ctx, int64_t user_id, const MyOrdersFilter& f) const;
  // The user's storefront orders by stage; zeros without a customer.
  OrdersSummary MyOrdersSummary(const Context& ctx, int64_t user_id) const;
  // Fills supervisor_id and supervisor_name of the orders whose supervisor
  // is an existing user, with one read for all of them.
  void AttachSupervisors(std::vector<SalesOrder>& orders) const;

  // ---- order entry ----
  // Each runs in one transaction; every failure rolls back the number drawn
  // and every reservation and release. The warehouse role is refused as
  // ErrNotFound (notes excepted), as is an order outside the caller's scope.
  //
  // A new draft (pending_approval when submitted) with server prices, its
  // lines reserved in ascending product id; no customer means the walk-in
  // customer, priced without membership.
  SalesOrder Create(const Context& ctx, const SOInput& in);
  // Replaces a draft's header and lines: the old lines are released, the new
  // ones priced and reserved. Warehouse, order type, store, status, number,
  // sales person, supervisor and urgency stay as stored.
  SalesOrder Update(const Context& ctx, int64_t id, const SOInput& in);
  // Notes of any order but a cancelled one, as sent (none clears them).
  SalesOrder UpdateNotes(const Context& ctx, int64_t id, const std::optional<std::string>& notes);
  // Removes a draft with its lines, releasing their reservations.
  void Delete(const Context& ctx, int64_t id);

  // ---- approval and cancellation ----
  // The movement of each line a cancellation puts back on hand.
  Service& WithCancelLedger(StockLedger ledger);
  // Accepts a draft or submitted order (the approval), stamps the approver,
  // then runs the confirm hook (its failure ignored) and reads the order
  // back. ErrInvalidStatus for any other status.
  SalesOrder Confirm(const Context& ctx, int64_t id) const;
  // Withdraws an unpaid order that has not left the warehouse: stock an
  // order took off hand at placement goes back on hand, reservations are
  // released, unpaid invoices are cancelled. ErrCannotCancel, ErrHasPayments.
  SalesOrder Cancel(const Context& ctx, int64_t id) const;

  // ---- fulfilment ----
  Service& WithOnStatusChange(StatusChangeHook hook);
  // Moves an order to picking, shipped or delivered in one transaction, as
  // the role rules, the successor table, the counter hand-over of pickup
  // orders and the payment gate allow. Delivery also completes the order's
  // open delivery orders and shipments and settles a cash order (or a fully
  // paid pickup order's invoices). Then the hook runs and the order is read
  // back. ErrNotFound, ErrFulfilmentForbidden, ErrInvalidStatus,
  // ErrUnpaidTransfer.
  SalesOrder AdvanceFulfillment(const Context& ctx, int64_t id, std::string_view target);


 private:
  // ---- order entry ----
  std::pair<std::vector<SOItem>, Decimal> PriceEntryLines(const Context& ctx, database::DBTX& db,
                                                          const std::vector<SOItemInput>& items,
                                                          std::optional<int64_t> customer_id) const;
  void InsertAndReserve(database::DBTX& db, int64_t order_id, int64_t warehouse_id,
                        std::vector<SOItem> lines) const;

  // order API
  EmployeeLookup employee_lookup_;
  // approval and cancellation
  StockLedger cancel_ledger_;
  // fulfilment
  StatusChangeHook on_status_change_;
};

}  // namespace sales

#pragma once
// The order flow: entry, approval and cancellation, and the order reads
// (served to the other flows through the OrderReader and OrderApproval
// ports). Built once at start over the shared Core and shared by all
// requests. Failures are thrown as errors::Error (the values of errors.hpp,
// bare or wrapped, or a plain text).
//
// Lock order, for every write that touches money or stock (finance keeps the
// same): sales order -> delivery orders -> shipments -> collection sheets ->
// stock rows (ascending product id) -> invoices (ascending id) -> payments.
// The till's cashier shift row comes right after its order (a till sale,
// which has no order yet, takes it first). A path that starts from a child
// row (a gateway reference, an invoice, a payment) reads the ids it needs
// without a lock, locks in this order and checks again what it read before
// deciding anything.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/orders/inputs.hpp"
#include "internal/sales/ports.hpp"
#include "internal/sales/read_queries.hpp"

namespace sales::orders {

class Service : public CoreFlow, public OrderReader, public OrderApproval {
 public:
  explicit Service(std::shared_ptr<const Core> core);

  // The sales person of a new order.
  Service& WithEmployeeLookup(EmployeeLookup lookup);
  // The movement of each line a cancellation puts back on hand.
  Service& WithCancelLedger(StockLedger ledger);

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
  SalesOrder ForReturnLookup(const Context& ctx, std::string_view number) const override;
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
  // Accepts a draft or submitted order (the approval), stamps the approver,
  // then runs the confirm hook (its failure ignored) and reads the order
  // back. ErrInvalidStatus for any other status.
  SalesOrder Confirm(const Context& ctx, int64_t id) const override;
  // Withdraws an unpaid order that has not left the warehouse: stock an
  // order took off hand at placement goes back on hand, reservations are
  // released, unpaid invoices are cancelled. ErrCannotCancel, ErrHasPayments.
  SalesOrder Cancel(const Context& ctx, int64_t id) const override;

 private:
  std::pair<std::vector<SOItem>, Decimal> PriceEntryLines(const Context& ctx, database::DBTX& db,
                                                          const std::vector<SOItemInput>& items,
                                                          std::optional<int64_t> customer_id) const;
  // The stock side of an entry, before any number is drawn: every row of the
  // old and the new lines locked in ascending product id by one statement,
  // the old lines' reservations released and the new lines' taken, then
  // written back in one statement.
  void Rereserve(database::DBTX& db, int64_t warehouse_id, const std::vector<SOItem>& released,
                 const std::vector<SOItem>& reserved) const;
  // The order's lines, in ascending product id.
  void InsertLines(database::DBTX& db, int64_t order_id, std::vector<SOItem> lines) const;

  EmployeeLookup employee_lookup_;
  StockLedger cancel_ledger_;
};

}  // namespace sales::orders

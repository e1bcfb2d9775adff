// The storage methods of the order reads: approvers, the supervisors of a
// page of orders, and the invoice an order shows.
#include <utility>

#include "internal/sales/errors.hpp"
#include "internal/sales/read_queries.hpp"
#include "internal/sales/store.hpp"

namespace sales {

std::vector<SupervisorOption> Repository::ListSupervisors() { return ListSupervisorUsers(*pool_); }

std::map<int64_t, OrderSupervisor> Repository::SupervisorsByOrders(
    const std::vector<int64_t>& order_ids) {
  return GetSupervisorsByOrders(*pool_, order_ids);
}

std::optional<OrderDetailReads> Repository::OrderDetail(int64_t order_id) {
  try {
    return ReadOrderDetail(*pool_, order_id);
  } catch (const std::exception& e) {
    // No free connection in time: reading one by one would wait again.
    if (errors::Is(e, database::ErrPoolTimeout)) throw;
    return std::nullopt;
  }
}

Invoice Repository::OrderInvoiceForRead(int64_t order_id) {
  auto invoice = GetOrderInvoice(*pool_, order_id);
  if (!invoice) throw errors::Error(ErrNotFound);
  return std::move(*invoice);
}

}  // namespace sales

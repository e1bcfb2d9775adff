// Test-only read-back of an order (header, lines, store scope) for the order
// entry tests, and no lookup by number, until the order reads are linked into
// this package; remove it from the test targets then.
#include <algorithm>

#include "internal/sales/service.hpp"

namespace sales {

SalesOrder Service::Get(const Context &ctx, int64_t id) const {
  const GetSalesOrderByIDRow row = store_->OrderByID(id);
  if (row.store_id && ctx.store_ids &&
      std::find(ctx.store_ids->begin(), ctx.store_ids->end(), *row.store_id) ==
          ctx.store_ids->end()) {
    throw errors::New(ErrNotFound);
  }
  SalesOrder order = OrderFromRow(row);
  for (const auto &line : store_->ItemsByOrder(id))
    order.items.push_back(ItemFromRow(line));
  return order;
}

// Lookups by order number find nothing here.
SalesOrder Service::ForReturnLookup(const Context &, std::string_view) const {
  throw errors::New(ErrNotFound);
}

} // namespace sales

#pragma once
// The statements of the order reads that are not order rows: the approvers
// of the picker, the supervisor of each of several orders, and the invoice
// an order shows.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/sales/model.hpp"

namespace database {
class DBTX;
}

namespace sales {

// One user who may approve orders, as the picker shows it.
struct SupervisorOption {
  int64_t id = 0;
  std::string name;
  std::string role;        // the stored role code
  std::string role_label;  // filled by the service
};
BOOST_DESCRIBE_STRUCT(SupervisorOption, (), (id, name, role, role_label))

// The user an order was routed to for approval.
struct OrderSupervisor {
  int64_t id = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(OrderSupervisor, (), (id, name))

// Active users of the approver roles by name; role_label left empty.
std::vector<SupervisorOption> ListSupervisorUsers(database::DBTX& db);
// Order id to its supervisor, for the orders whose supervisor names an
// existing user; no statement for no ids.
std::map<int64_t, OrderSupervisor> GetSupervisorsByOrders(database::DBTX& db,
                                                          const std::vector<int64_t>& order_ids);
// The order's invoice of the lowest id in any status, without a lock; none
// when it has none. Only snap_order_ref of the gateway fields is read.
std::optional<Invoice> GetOrderInvoice(database::DBTX& db, int64_t order_id);

// What the order detail shows, read in one round trip: the row (none for a
// missing order), its lines, its supervisor and the invoice it shows (none
// when it has none).
struct OrderDetailReads {
  std::optional<GetSalesOrderByIDRow> row;
  std::vector<ListSalesOrderItemsRow> items;
  std::map<int64_t, OrderSupervisor> supervisors;
  std::optional<Invoice> invoice;
};
BOOST_DESCRIBE_STRUCT(OrderDetailReads, (), (row, items, supervisors, invoice))

// The four reads of the order detail sent together; the first failure is
// thrown (a handle outside a transaction runs them as one).
OrderDetailReads ReadOrderDetail(database::DBTX& db, int64_t order_id);

}  // namespace sales

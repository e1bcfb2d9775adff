/*
 * Runs the supervisor and invoice reads that accompany an order. The SQL stands in constants so
 * that a read on its own and the order detail share one text: GetSupervisorsByOrders and
 * GetOrderInvoice each run a single statement, while ReadOrderDetail sends the same two with the
 * order row and its lines in one pipeline. Supervisor rows arrive flat and are then keyed by order
 * id.
 */
#include "internal/sales/read_queries.hpp"

#include <string_view>

#include "internal/auth/storequeries.hpp"
#include "internal/sales/order_queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace sales {
namespace {

// One flat result row of kSupervisorsByOrders; the members carry the names and order of its select
// list, so change both together.
struct OrderSupervisorRow {
  int64_t order_id = 0;
  int64_t id = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(OrderSupervisorRow, (), (order_id, id, name))

constexpr std::string_view kListSupervisors =
    "SELECT id, name, role, '' AS role_label FROM users "
    "WHERE is_active AND role IN ('spv', 'bm', 'gm', 'admin', 'owner', 'supervisor_sales', "
    "'branch_manager', 'general_manager') "
    "ORDER BY name, id";

// The inner join drops an order without a supervisor, so it is absent from the map instead of
// holding an empty entry. The ids travel as one array parameter, which keeps the text the same for
// one order or many.
constexpr std::string_view kSupervisorsByOrders =
    "SELECT so.id AS order_id, u.id, u.name FROM sales_orders so "
    "JOIN users u ON u.id = so.supervisor_id "
    "WHERE so.id = ANY ($1::bigint[])";

// The gateway fields beyond the reference are not shown by the order reads.
constexpr std::string_view kOrderInvoice =
    "SELECT id, sales_order_id, customer_id, invoice_number, "
    "to_char(invoice_date, 'YYYY-MM-DD') AS invoice_date, "
    "to_char(due_date, 'YYYY-MM-DD') AS due_date, status, subtotal, tax_amount, total_amount, "
    "paid_amount, remaining_amount, snap_order_ref, "
    "NULL::text AS gateway_transaction_id, NULL::timestamptz AS gateway_expires_at, "
    "NULL::timestamptz AS snap_last_checked_at "
    "FROM invoices WHERE sales_order_id = $1 ORDER BY id LIMIT 1";

}  // namespace

std::vector<SupervisorOption> ListSupervisorUsers(database::DBTX& db) {
  return database::ScanAll<SupervisorOption>(db.Query(kListSupervisors));
}

std::map<int64_t, OrderSupervisor> GetSupervisorsByOrders(database::DBTX& db,
                                                          const std::vector<int64_t>& order_ids) {
  std::map<int64_t, OrderSupervisor> out;
  if (order_ids.empty()) return out;
  auto rows = database::ScanAll<OrderSupervisorRow>(
      db.Query(kSupervisorsByOrders,
               std::vector<database::Param>{database::ToParam(auth::BigintArrayParam(order_ids))}));
  // An id repeated in the request adds no second row, since ANY only tests membership.
  for (auto& r : rows) out.emplace(r.order_id, OrderSupervisor{r.id, std::move(r.name)});
  return out;
}

std::optional<Invoice> GetOrderInvoice(database::DBTX& db, int64_t order_id) {
  return database::ScanFirst<Invoice>(db.Query(kOrderInvoice, order_id));
}

OrderDetailReads ReadOrderDetail(database::DBTX& db, int64_t order_id) {
  // The results are read back by position, so a statement added or moved here must be matched in
  // the got indexes below.
  const std::vector<database::Statement> reads{
      GetSalesOrderByIDStatement(order_id),
      ListSalesOrderItemsStatement(order_id),
      database::Statement(kSupervisorsByOrders,
                          std::vector<database::Param>{database::ToParam(
                              auth::BigintArrayParam(std::vector<int64_t>{order_id}))}),
      database::Statement(kOrderInvoice, order_id),
  };
  std::vector<database::Result> got = db.RunPipeline(reads);
  OrderDetailReads out;
  // A missing order leaves this empty and is not thrown here; the caller has to test it before
  // using the rest.
  out.row = database::ScanFirst<GetSalesOrderByIDRow>(got[0]);
  out.items = database::ScanAll<ListSalesOrderItemsRow>(got[1]);
  // Only one id was sent, so the map holds the supervisor under that order's id or is empty.
  for (auto& r : database::ScanAll<OrderSupervisorRow>(got[2])) {
    out.supervisors.emplace(r.order_id, OrderSupervisor{r.id, std::move(r.name)});
  }
  out.invoice = database::ScanFirst<Invoice>(got[3]);
  return out;
}

}  // namespace sales

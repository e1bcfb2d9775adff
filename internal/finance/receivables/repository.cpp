// The receivables over PostgreSQL. Statements are constants; values are
// always bound.
#include <optional>
#include <string>

#include "internal/finance/receivables/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

// Shared by the count, the sum and the list so that all three select the same invoices from the
// same $1 to $3. A null parameter switches its filter off; the casts give it a type. The left
// joins keep invoices without an order, though a store filter drops them. "overdue" is worked out
// from status, due date and remaining amount, whereas other values are compared with the status
// column.
#define FINANCE_RECEIVABLES_FROM                                                         \
  "FROM invoices i JOIN customers c ON c.id = i.customer_id "                            \
  "LEFT JOIN sales_orders so ON so.id = i.sales_order_id "                               \
  "LEFT JOIN stores st ON st.id = so.store_id "                                          \
  "LEFT JOIN employees e ON e.id = so.sales_id "                                         \
  "WHERE i.status IN ('unpaid', 'partial', 'paid') "                                     \
  "AND ($1::bigint IS NULL OR i.customer_id = $1::bigint) "                              \
  "AND ($2::bigint IS NULL OR so.store_id = $2::bigint) "                                \
  "AND ($3::text IS NULL OR CASE WHEN $3::text = 'overdue' THEN i.status IN ('unpaid', " \
  "'partial') AND i.due_date < CURRENT_DATE AND i.remaining_amount > 0 "                 \
  "ELSE i.status = $3::text END) "

constexpr const char* kCountReceivables =
    "/* plan each call */ SELECT count(*) " FINANCE_RECEIVABLES_FROM;
// SUM over no rows is null, so COALESCE turns it into 0. The text form is what Decimal::Parse
// reads, with no floating point between.
constexpr const char* kSumReceivables =
    "/* plan each call */ SELECT COALESCE(SUM(i.remaining_amount), "
    "0)::text " FINANCE_RECEIVABLES_FROM;
// The column aliases are the field names of ReceivableRow; overdue and overdue_days are absent
// because the service fills them. Ordering by the unique id gives pages a definite order.
constexpr const char* kListReceivables =
    "/* plan each call */ SELECT i.id AS invoice_id, i.invoice_number, i.customer_id, "
    "c.name AS customer_name, c.phone AS customer_phone, "
    "COALESCE(c.address, '') AS customer_address, i.invoice_date::text AS invoice_date, "
    "i.due_date::text AS due_date, i.status, COALESCE(so.so_number, '') AS so_number, "
    "so.payment_terms, e.name AS sales_name, so.store_id, COALESCE(st.name, '') AS store_name, "
    "COALESCE(so.order_type, '') AS order_type, i.total_amount, i.paid_amount, "
    "i.remaining_amount " FINANCE_RECEIVABLES_FROM "ORDER BY i.id DESC LIMIT $4 OFFSET $5";

#undef FINANCE_RECEIVABLES_FROM

std::optional<std::string> ReceivableStatus(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}
// An id of 0 or less becomes null and so means every customer or store, not none.
std::optional<int64_t> ReceivableFilterID(int64_t id) {
  if (id <= 0) return std::nullopt;
  return id;
}

}  // namespace

ReceivableRepository::ReceivableRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

ReceivablePage ReceivableRepository::ListReceivables(int64_t page, int64_t per_page,
                                                     int64_t customer_id, int64_t store_id,
                                                     const std::string& status) {
  const auto customer = ReceivableFilterID(customer_id);
  const auto store = ReceivableFilterID(store_id);
  const auto wanted = ReceivableStatus(status);
  ReceivablePage out;
  // Count and sum take no LIMIT, so they cover all pages; page 2 of 1 row still reports the full
  // figures. The page and size fields are left for the service to set.
  out.total = pool_->QueryRow(kCountReceivables, customer, store, wanted).Int64(0);
  out.total_remaining =
      decimal::Decimal::Parse(pool_->QueryRow(kSumReceivables, customer, store, wanted).Text(0));
  out.rows = database::ScanAll<ReceivableRow>(pool_->Query(
      kListReceivables, customer, store, wanted, per_page, paging::Offset(page, per_page)));
  return out;
}

}  // namespace finance

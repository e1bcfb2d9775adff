// The stranded report of open gateway invoices that fell out of the sweep's
// window.
#include <string>
#include <vector>

#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace sales {
namespace {

// Selects part-paid or unpaid invoices of uncancelled e-commerce orders that carry a gateway
// reference and were last updated before a cutoff, oldest first, in a read-only transaction;
// canonical_ref is selected as an empty text for the service to fill in.
constexpr const char* kListStrandedSnapInvoices =
    "SELECT i.invoice_number, so.so_number, so.status AS order_status, c.name AS customer, "
    "i.total_amount, i.snap_order_ref, '' AS canonical_ref, i.updated_at AS last_attempt_at, "
    "so.id AS sales_order_id FROM invoices i JOIN sales_orders so ON so.id = i.sales_order_id "
    "JOIN customers c ON c.id = so.customer_id WHERE i.status IN ('unpaid', 'partial') AND "
    "i.snap_order_ref IS NOT NULL AND so.order_type = 'ecommerce' AND so.status <> 'cancelled' "
    "AND i.updated_at < $1::timestamptz ORDER BY i.updated_at ASC, i.id ASC LIMIT $2";

}  // namespace

std::vector<StrandedInvoice> Repository::ListStrandedSnapInvoices(TimePoint cutoff,
                                                                  int32_t limit) {
  auto tx = pool_->Begin();
  tx->Exec("SET TRANSACTION READ ONLY");
  // RFC 3339 text carries its own UTC offset, so the cast to timestamptz does not depend on the
  // session's time zone.
  const std::string at = timeutil::BusinessClock(nullptr).FormatRFC3339(cutoff);
  auto rows = database::ScanAll<StrandedInvoice>(tx->Query(kListStrandedSnapInvoices, at, limit));
  // The rows are already copied into the vector and nothing was written, so a rollback is enough.
  tx->Rollback();
  return rows;
}

}  // namespace sales

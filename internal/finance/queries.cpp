/*
 * Runs one EXISTS query on the caller's handle, which yields a row even when no invoice matches,
 * hence false.
 */
#include "internal/finance/queries.hpp"

#include "pkg/database/database.hpp"

namespace finance {
namespace {

constexpr const char* kInvoiceExistsForSO =
    "SELECT EXISTS (SELECT 1 FROM invoices WHERE sales_order_id = $1)";

}  // namespace

bool InvoiceExistsForSO(database::DBTX& db, int64_t sales_order_id) {
  return db.QueryRow(kInvoiceExistsForSO, sales_order_id).Bool(0);
}

}  // namespace finance

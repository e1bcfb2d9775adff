/*
 * Settles the open invoices of one order in cash. A single query locks them and works out what
 * each owes; the loop then writes a payment where money is due and closes the invoice. Nothing is
 * committed here, so after an exception the caller must roll back.
 */
#include "internal/sales/cod.hpp"

#include <boost/describe/class.hpp>
#include <vector>

#include "internal/sales/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/decimal/decimal.hpp"

namespace sales {
namespace {

// Ascending id: the order every invoice writer takes them in.
constexpr std::string_view kLockOpenInvoices =
    "SELECT id, total_amount - paid_amount AS owed FROM invoices "
    "WHERE sales_order_id = $1 AND status NOT IN ('paid', 'cancelled') ORDER BY id FOR UPDATE";

constexpr std::string_view kInsertCODPayment =
    "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
    "payment_method, reference_number, notes) "
    "VALUES ($1, $2, $3, $4::date, $5::numeric, 'cash', $6, $7)";

constexpr std::string_view kSettleCodInvoice =
    "UPDATE invoices SET status = 'paid', paid_amount = total_amount, remaining_amount = 0, "
    "updated_at = now() WHERE id = $1";

struct OpenInvoice {
  int64_t id = 0;
  decimal::Decimal owed;
};
BOOST_DESCRIBE_STRUCT(OpenInvoice, (), (id, owed))

}  // namespace

int RecordCashOnDelivery(database::DBTX& db, int64_t order_id, const CODReceipt& receipt) {
  // Comes before next_number is called, because a lock asked for after a draw is refused.
  database::EnterLock(db);
  int written = 0;
  for (const OpenInvoice& inv :
       database::ScanAll<OpenInvoice>(db.Query(kLockOpenInvoices, order_id))) {
    // An open invoice with 100 of 100 paid owes 0: it draws no number and gets no payment, yet is
    // still closed below.
    if (inv.owed.IsPositive()) {
      db.Exec(kInsertCODPayment, receipt.next_number(), kPayableInvoice, inv.id,
              receipt.payment_date, inv.owed, receipt.reference_number, receipt.notes);
      ++written;
    }
    db.Exec(kSettleCodInvoice, inv.id);
  }
  return written;
}

}  // namespace sales

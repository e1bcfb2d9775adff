// Invoices and payments of sales orders, over finance's tables. Every write
// runs on the caller's handle (its transaction) or, without one, on the pool.
#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

// Whether the order has an invoice at all, whatever its status.
constexpr std::string_view kInvoiceExistsForSO =
    "SELECT EXISTS (SELECT 1 FROM invoices WHERE sales_order_id = $1)";

// The invoice columns the sales reads return.
struct InvoiceRow {
  int64_t id = 0;
  std::string invoice_number;
  // Null for an invoice that bills no order; FromRow turns that into 0.
  std::optional<int64_t> sales_order_id;
  int64_t customer_id = 0;
  // Dates are carried as text: the select casts them with ::text, and the inserts cast $4 and $5
  // back with ::date.
  std::string invoice_date;
  std::string due_date;
  std::string status;
  decimal::Decimal subtotal;
  decimal::Decimal tax_amount;
  decimal::Decimal total_amount;
  decimal::Decimal paid_amount;
  decimal::Decimal remaining_amount;
  std::optional<std::string> snap_order_ref;
};
// The names match the columns of SALES_INVOICE_COLUMNS, so a column added there belongs here, in
// the struct and in FromRow as well.
BOOST_DESCRIBE_STRUCT(InvoiceRow, (),
                      (id, invoice_number, sales_order_id, customer_id, invoice_date, due_date,
                       status, subtotal, tax_amount, total_amount, paid_amount, remaining_amount,
                       snap_order_ref))

#define SALES_INVOICE_COLUMNS                                                             \
  "id, invoice_number, sales_order_id, customer_id, invoice_date::text AS invoice_date, " \
  "due_date::text AS due_date, status, subtotal, tax_amount, total_amount, paid_amount, " \
  "remaining_amount, snap_order_ref "

#define SALES_INVOICE_INSERT(ID_COLUMN, ID_VALUE)                                             \
  "INSERT INTO invoices (" ID_COLUMN "invoice_number, sales_order_id, customer_id, invoice_date, " \
  "due_date, status, subtotal, tax_amount, total_amount, paid_amount, remaining_amount) "         \
  "VALUES (" ID_VALUE "$1, $2, $3, $4::date, $5::date, $6, $7::numeric, $8::numeric, "            \
  "$9::numeric, $10::numeric, $11::numeric) RETURNING id"

constexpr const char* kCreateSalesInvoice = SALES_INVOICE_INSERT("", "");
// The id takes $12, behind the eleven shared values, so $1 to $11 mean the same in both variants
// and InvoiceInsert can bind either.
constexpr const char* kCreateSalesInvoiceWithID = SALES_INVOICE_INSERT("id, ", "$12, ");

// Carries no shift test, unlike the two payment inserts below, so it returns an id whatever the
// state of the shift.
constexpr const char* kCreateTillPayment =
    "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
    "payment_method, notes, created_by) VALUES ($1, $2, $3, $4::date, $5::numeric, $6, $7, "
    "$8::bigint) RETURNING id";

// A payment is refused on an order rung up on a shift that is no longer open,
// whatever the payable kind (the database guard lets invoice payments
// through). The caller holds the shift row of the order the invoice bills
// (Store::LockOrderShift, in its lock phase, before the payment number), so
// a payment and the closing of that shift take turns; the check and the
// insert are one statement, one round trip. No row back: the shift is not
// open. An invoice of an order without a shift is paid as any other.
#define SALES_PAYMENT_SHIFT_OPEN                                                    \
  "WITH shift AS MATERIALIZED (SELECT cs.status FROM invoices i JOIN sales_orders so " \
  "ON so.id = i.sales_order_id JOIN cashier_shifts cs ON cs.id = so.shift_id "         \
  "WHERE i.id = $3) "

// The values come from a SELECT rather than VALUES so that a WHERE can suppress the row. With the
// shift at 'closed' the CTE holds one row, NOT EXISTS is false, nothing is inserted and PaymentID
// sees an empty result. An order without a shift drops out of the join, the CTE is empty and the
// insert goes ahead.
constexpr const char* kCreateSalesPayment =
    SALES_PAYMENT_SHIFT_OPEN
    "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
    "payment_method, notes, created_by) SELECT $1, $2, $3, $4::date, $5::numeric, $6, $7, "
    "$8::bigint WHERE NOT EXISTS (SELECT 1 FROM shift WHERE status <> 'open') RETURNING id";

// Same shift test as the plain payment, plus the gateway columns. An empty transaction id or
// gateway status is stored as NULL, while the gateway name in $9 is stored as given.
constexpr const char* kCreateGatewayPayment =
    SALES_PAYMENT_SHIFT_OPEN
    "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
    "payment_method, notes, created_by, gateway, gateway_txn_id, gateway_status) SELECT $1, $2, "
    "$3, $4::date, $5::numeric, $6, $7, $8::bigint, $9, NULLIF($10::text, ''), "
    "NULLIF($11::text, '') WHERE NOT EXISTS (SELECT 1 FROM shift WHERE status <> 'open') "
    "RETURNING id";

// With several open invoices the one with the lowest id is taken, so repeated calls settle them in
// the order of their ids. The row stays locked until the caller's transaction ends.
constexpr const char* kOpenInvoiceForOrder =
    "SELECT " SALES_INVOICE_COLUMNS
    "FROM invoices WHERE sales_order_id = $1 AND status IN ('unpaid', 'partial') ORDER BY id LIMIT "
    "1 FOR UPDATE";

// Unlike the statement above, this also finds paid and cancelled invoices, so the caller has to
// look at the status itself.
constexpr const char* kInvoiceForOrder =
    "SELECT " SALES_INVOICE_COLUMNS
    "FROM invoices WHERE sales_order_id = $1 ORDER BY id LIMIT 1 FOR UPDATE";

constexpr const char* kInvoiceByIDForUpdate =
    "SELECT " SALES_INVOICE_COLUMNS "FROM invoices WHERE id = $1 FOR UPDATE";

// A re-issued gateway order id is the canonical one with "-" and a suffix.
constexpr const char* kInvoiceBySnapRef =
    "SELECT " SALES_INVOICE_COLUMNS
    "FROM invoices WHERE snap_order_ref = $1 OR snap_order_ref LIKE "
    // The reference is matched literally: its wildcards are escaped.
    "replace(replace(replace($1, '\\', '\\\\'), '%', '\\%'), '_', '\\_') || '-%' "
    "ORDER BY id LIMIT 1";

// The status test makes a repeated settlement harmless: once the invoice is paid or cancelled, no
// row matches and the count is 0. The paid amount is replaced by $2, not added to.
constexpr const char* kMarkInvoicePaid =
    "UPDATE invoices SET status = 'paid', paid_amount = $2::numeric, remaining_amount = 0, "
    "updated_at = now() WHERE id = $1 AND status IN ('unpaid', 'partial')";

// Keeps shift and total and never lowers the paid amount, so the closed-shift
// guard lets it through.
constexpr const char* kSettleOrderPayment =
    "UPDATE sales_orders SET "
    "paid_amount = LEAST(total_amount, paid_amount + $2::numeric), "
    "remaining_amount = GREATEST(0, remaining_amount - $2::numeric), "
    "status = CASE WHEN status IN ('picking', 'shipped', 'delivered') THEN status "
    "WHEN status IN ('draft', 'confirmed') AND remaining_amount - $2::numeric <= 0 "
    "THEN 'invoiced' ELSE status END, "
    "updated_at = now() WHERE id = $1";

// Refreshing updated_at also restarts the 12-hour window in which kListSnapSweepCandidates
// considers the invoice.
constexpr const char* kSetInvoiceSnapRef =
    "UPDATE invoices SET snap_order_ref = $2, updated_at = now() WHERE id = $1";

// A null transaction id or expiry keeps the stored value through COALESCE; the reference itself is
// overwritten each time.
constexpr const char* kSetInvoiceGatewayRef =
    "UPDATE invoices SET snap_order_ref = $2, gateway_transaction_id = COALESCE($3::text, "
    "gateway_transaction_id), gateway_expires_at = COALESCE($4::timestamptz, gateway_expires_at), "
    "updated_at = now() WHERE id = $1";

// A throttle of the sweep only: updated_at stays, it measures the sweep window.
constexpr const char* kSetInvoiceSnapChecked =
    "UPDATE invoices SET snap_last_checked_at = now() WHERE id = $1";

// Picks open invoices of ecommerce orders that are not cancelled, carry a reference and changed
// within the last 12 hours. One checked less than 10 minutes ago is passed over; one that was
// never checked has a NULL time and qualifies at once. The longest unchanged come first, so a
// small limit serves those nearest to leaving the window.
constexpr const char* kListSnapSweepCandidates =
    "SELECT i.id AS invoice_id, i.invoice_number, i.sales_order_id FROM invoices i JOIN "
    "sales_orders so ON so.id = i.sales_order_id WHERE i.status IN ('unpaid', 'partial') AND "
    "i.snap_order_ref IS NOT NULL AND so.order_type = 'ecommerce' AND so.status <> 'cancelled' AND "
    "i.updated_at > now() - interval '12 hours' AND (i.snap_last_checked_at IS NULL OR "
    "i.snap_last_checked_at < now() - interval '10 minutes') ORDER BY i.updated_at ASC LIMIT $1";

// Paid invoices are left alone. On the others only the remaining amount drops to 0; a partial
// payment stays visible in paid_amount.
constexpr const char* kCancelOrderInvoices =
    "UPDATE invoices SET status = 'cancelled', remaining_amount = 0, updated_at = now() WHERE "
    "sales_order_id = $1 AND status <> 'paid'";

// Takes the row by value so that its strings can be moved into the invoice instead of copied.
Invoice FromRow(InvoiceRow r) {
  Invoice inv;
  inv.id = r.id;
  inv.invoice_number = std::move(r.invoice_number);
  inv.sales_order_id = r.sales_order_id.value_or(0);
  inv.customer_id = r.customer_id;
  inv.invoice_date = std::move(r.invoice_date);
  inv.due_date = std::move(r.due_date);
  inv.status = std::move(r.status);
  inv.subtotal = r.subtotal;
  inv.tax_amount = r.tax_amount;
  inv.total_amount = r.total_amount;
  inv.paid_amount = r.paid_amount;
  inv.remaining_amount = r.remaining_amount;
  inv.snap_order_ref = std::move(r.snap_order_ref);
  return inv;
}

// For lookups by text; a missing row becomes ErrNotFound, so callers never get an empty invoice.
Invoice OneInvoice(database::DBTX& db, const char* sql, const std::string& arg) {
  auto row = database::ScanFirst<InvoiceRow>(db.Query(sql, arg));
  if (!row) throw errors::New(ErrNotFound);
  return FromRow(std::move(*row));
}

Invoice OneInvoice(database::DBTX& db, const char* sql, int64_t arg) {
  auto row = database::ScanFirst<InvoiceRow>(db.Query(sql, arg));
  if (!row) throw errors::New(ErrNotFound);
  return FromRow(std::move(*row));
}

// The new payment's id, or the refusal of a shift that is no longer open.
int64_t PaymentID(const database::Result& res) {
  // The payment inserts return a row unless their shift test fails, so an empty result is read as
  // a closed shift and not as a missing id.
  if (res.Rows() == 0) {
    throw errors::WithText(ErrInvalidStatus,
                           std::string(ErrInvalidStatus.text) + ": cashier shift is closed");
  }
  return res.Int64(0, 0);
}

// The order of the arguments is the numbering $1 to $11 in SALES_INVOICE_INSERT; moving one here
// means moving it there.
database::Statement InvoiceInsert(std::string_view sql, const CreateInvoiceParams& p) {
  return database::Statement(sql, p.invoice_number, p.sales_order_id, p.customer_id,
                             p.invoice_date, p.due_date, p.status, p.subtotal, p.tax_amount,
                             p.total_amount, p.paid_amount, p.remaining_amount);
}

}  // namespace

int64_t Repository::CreateInvoice(database::DBTX& db, const CreateInvoiceParams& p) {
  const database::Statement st = InvoiceInsert(kCreateSalesInvoice, p);
  return db.QueryRow(st.sql, st.params).Int64(0);
}

database::Statement CreateSalesInvoiceWithIDStatement(int64_t id, const CreateInvoiceParams& p) {
  database::Statement st = InvoiceInsert(kCreateSalesInvoiceWithID, p);
  // Has to be appended last, since the statement reads the id from $12.
  st.params.push_back(database::ToParam(id));
  return st;
}

// Only builds the statement; the caller runs it and reads the returned id, which lets it be sent
// along with others such as the invoice insert above.
database::Statement CreateTillPaymentStatement(const CreatePaymentParams& p) {
  return database::Statement(kCreateTillPayment, p.payment_number, p.payable_type, p.payable_id,
                             p.payment_date, p.amount, p.payment_method, p.notes, p.created_by);
}

int64_t Repository::CreatePayment(database::DBTX* db, const CreatePaymentParams& p) {
  database::DBTX& h = db ? *db : *pool_;
  return PaymentID(h.Query(kCreateSalesPayment, p.payment_number, p.payable_type, p.payable_id,
                           p.payment_date, p.amount, p.payment_method, p.notes, p.created_by));
}

int64_t Repository::CreateGatewayPayment(database::DBTX* db, const CreatePaymentParams& p,
                                         const std::string& gateway,
                                         const std::string& gateway_txn_id,
                                         const std::string& gateway_status) {
  database::DBTX& h = db ? *db : *pool_;
  return PaymentID(h.Query(kCreateGatewayPayment, p.payment_number, p.payable_type, p.payable_id,
                           p.payment_date, p.amount, p.payment_method, p.notes, p.created_by,
                           gateway, gateway_txn_id, gateway_status));
}

// Throws ErrNotFound when the order has no unpaid or partial invoice. Pass a transaction to keep
// the row lock beyond the read: on the pool, FOR UPDATE holds only as long as the statement
// itself.
Invoice Repository::OpenInvoiceForOrder(database::DBTX* db, int64_t order_id) {
  if (db != nullptr) database::EnterLock(*db);
  Invoice inv = OneInvoice(db ? *db : *pool_, kOpenInvoiceForOrder, order_id);
  inv.sales_order_id = order_id;
  return inv;
}

Invoice Repository::InvoiceForOrder(database::DBTX* db, int64_t order_id) {
  if (db != nullptr) database::EnterLock(*db);
  Invoice inv = OneInvoice(db ? *db : *pool_, kInvoiceForOrder, order_id);
  inv.sales_order_id = order_id;
  return inv;
}

// Takes a reference, not a pointer, so there is no fallback to the pool and the caller decides how
// long the lock lasts.
Invoice Repository::InvoiceByIDForUpdate(database::DBTX& db, int64_t invoice_id) {
  database::EnterLock(db);
  return OneInvoice(db, kInvoiceByIDForUpdate, invoice_id);
}

bool Repository::InvoiceExistsForSO(database::DBTX& db, int64_t order_id) {
  return db.QueryRow(kInvoiceExistsForSO, order_id).Bool(0);
}

// Returns the number of rows changed: 1 when this call settled the invoice, 0 when it was no
// longer open or does not exist.
int64_t Repository::MarkInvoicePaid(database::DBTX* db, int64_t invoice_id,
                                    const Decimal& paid_amount) {
  return (db ? *db : *pool_).Exec(kMarkInvoicePaid, invoice_id, paid_amount);
}

// Both amounts are clamped, and the expressions all read the row as it was before the update. With
// total 100, paid 40 and remaining 60, an amount of 60 gives paid 100 and remaining 0, and a draft
// or confirmed order becomes invoiced. An amount of 20 gives 60 and 40 and keeps the status.
// Orders already picking, shipped or delivered keep theirs even when fully paid.
void Repository::SettleOrderPayment(database::DBTX* db, int64_t order_id, const Decimal& amount) {
  (db ? *db : *pool_).Exec(kSettleOrderPayment, order_id, amount);
}

void Repository::SetInvoiceSnapRef(database::DBTX* db, int64_t invoice_id,
                                   const std::string& snap_order_ref) {
  (db ? *db : *pool_).Exec(kSetInvoiceSnapRef, invoice_id, snap_order_ref);
}

void Repository::SetInvoiceGatewayRef(database::DBTX* db, int64_t invoice_id,
                                      const std::string& snap_order_ref,
                                      const std::optional<std::string>& transaction_id,
                                      const std::optional<TimePoint>& expires_at) {
  // Stays null without an expiry, which the statement takes as keeping the stored one; otherwise
  // the text carries its offset into the timestamptz cast.
  std::optional<std::string> expiry;
  if (expires_at) expiry = timeutil::BusinessClock(nullptr).FormatRFC3339(*expires_at);
  (db ? *db : *pool_)
      .Exec(kSetInvoiceGatewayRef, invoice_id, snap_order_ref, transaction_id, expiry);
}

void Repository::SetInvoiceSnapChecked(database::DBTX* db, int64_t invoice_id) {
  (db ? *db : *pool_).Exec(kSetInvoiceSnapChecked, invoice_id);
}

std::vector<SnapSweepCandidate> Repository::ListSnapSweepCandidates(int32_t limit) {
  // Out-of-range limits fall back to the maximum, not to the nearest bound: 0 and 501 both become
  // 500, while 50 stays 50.
  if (limit < 1 || limit > 500) limit = 500;
  return database::ScanAll<SnapSweepCandidate>(pool_->Query(kListSnapSweepCandidates, limit));
}

// Finds the exact reference or one re-issued from it: "A_1" also matches "A_1-2", but not "AB1-2",
// because the underscore is escaped. Backslashes are escaped first, or those added for % and _
// would be doubled. The result carries the reference asked for, even where the stored one has a
// suffix.
Invoice Repository::InvoiceBySnapRef(database::DBTX* db, const std::string& reference) {
  Invoice inv = OneInvoice(db ? *db : *pool_, kInvoiceBySnapRef, reference);
  inv.snap_order_ref = reference;
  return inv;
}

void Repository::CancelOrderInvoices(database::DBTX* db, int64_t order_id) {
  (db ? *db : *pool_).Exec(kCancelOrderInvoices, order_id);
}

}  // namespace sales

// The invoice and payment repository over PostgreSQL. Statements are constants; values
// are always bound.
#include <boost/describe/class.hpp>

#include "internal/finance/errors.hpp"
#include "internal/finance/http.hpp"
#include "internal/finance/invoices/store.hpp"
#include "internal/finance/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace finance {
namespace {

// The fifteen invoice columns (not the gateway ones), dates as text.
#define FINANCE_INVOICE_COLUMNS                                                        \
  "id, invoice_number, COALESCE(sales_order_id, 0) AS sales_order_id, customer_id, "   \
  "invoice_date::text AS invoice_date, due_date::text AS due_date, status, subtotal, " \
  "tax_amount, total_amount, paid_amount, remaining_amount, notes, created_at, updated_at "

// An order id of 0 is stored as NULL through NULLIF, and the column list above turns NULL back
// into 0 on reads. In C++ 0 therefore means an invoice without an order, and a join on the column
// finds none for it.
constexpr const char* kCreateInvoice =
    "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, due_date, "
    "status, subtotal, tax_amount, total_amount, paid_amount, remaining_amount, notes) VALUES "
    "($1, NULLIF($2::bigint, 0), $3, $4::date, $5::date, $6, $7::numeric, $8::numeric, "
    "$9::numeric, $10::numeric, $11::numeric, $12) RETURNING id, created_at, updated_at";

// Writes finished figures, not increments. The caller has to compute them from a row it holds
// through LockInvoice; with an unlocked read, two payments could each overwrite the other's sum.
constexpr const char* kUpdateInvoice =
    "UPDATE invoices SET status = $2, paid_amount = $3::numeric, remaining_amount = $4::numeric, "
    "notes = $5, updated_at = now() WHERE id = $1";

constexpr const char* kGetInvoiceByID =
    "SELECT " FINANCE_INVOICE_COLUMNS "FROM invoices WHERE id = $1";

// The same columns as the plain read, but the row stays locked until the caller's transaction
// ends.
constexpr const char* kGetInvoiceByIDForUpdate =
    "SELECT " FINANCE_INVOICE_COLUMNS "FROM invoices WHERE id = $1 FOR UPDATE";

// Lines belong to the order, so the key is the order id and not the invoice id. The join and the
// ordering by soi.id match kInvoiceLineUnits, which lets a caller pair the two results by id.
constexpr const char* kListInvoiceItems =
    "SELECT soi.id, soi.sales_order_id, soi.product_id, p.code AS product_code, "
    "p.name AS product_name, soi.quantity, soi.unit_price, soi.discount_percent, "
    "soi.discount_amount, soi.subtotal FROM sales_order_items soi JOIN products p ON p.id = "
    "soi.product_id WHERE soi.sales_order_id = $1 ORDER BY soi.id ASC";

// Locks the order row, so its status and amounts cannot change between the caller's checks and its
// commit.
constexpr const char* kGetSOHeaderByIDForUpdate =
    "SELECT id, so_number, customer_id, status, subtotal, tax_amount, total_amount FROM "
    "sales_orders WHERE id = $1 FOR UPDATE";

// The customer as stored and the billed order's figures (zero without one).
constexpr const char* kInvoicePrintFacts =
    "SELECT c.name AS customer_name, COALESCE(c.address, '') AS customer_address, "
    "COALESCE(c.phone, '') AS customer_phone, COALESCE(so.so_number, '') AS so_number, "
    "COALESCE(so.subtotal, 0) AS order_subtotal, COALESCE(so.discount_amount, 0) AS "
    "order_discount, COALESCE(so.tax_amount, 0) AS order_tax, COALESCE(so.shipping_cost, 0) AS "
    "order_shipping FROM invoices i JOIN customers c ON c.id = i.customer_id LEFT JOIN "
    "sales_orders so ON so.id = i.sales_order_id WHERE i.id = $1";

// The unit stored on the line wins: its symbol, then its name, then the symbol of the product's
// unit, then an empty text. NULLIF turns empty texts into NULL so that COALESCE moves on; a line
// with symbol '' and name 'box' gives 'box'.
constexpr const char* kInvoiceLineUnits =
    "SELECT soi.id, COALESCE(NULLIF(soi.unit_symbol, ''), NULLIF(soi.unit_name, ''), u.symbol, "
    "'') AS unit FROM sales_order_items soi JOIN products p ON p.id = soi.product_id LEFT JOIN "
    "units u ON u.id = p.unit_id WHERE soi.sales_order_id = $1 ORDER BY soi.id ASC";

// One statement, so that no failed read aborts the caller's transaction.
constexpr const char* kPaymentTerms =
    "SELECT COALESCE(so.payment_terms, c.payment_terms, 0) FROM sales_orders so LEFT JOIN "
    "customers c ON c.id = so.customer_id WHERE so.id = $1";

// Does not look at the former status. Whether the change is allowed has to be decided beforehand,
// under the order's lock.
constexpr const char* kSetSOStatus =
    "UPDATE sales_orders SET status = $2, updated_at = now() WHERE id = $1";

// The reference pair names the row that caused the change. Invoice deletion later finds the
// order's former status through it, so what is written here must match what that lookup compares.
constexpr const char* kInsertSOStatusHistory =
    "INSERT INTO sales_order_status_history (sales_order_id, from_status, to_status, reason, "
    "reference_type, reference_id, changed_by) VALUES ($1, $2, $3, $4, $5, $6, $7)";

// Keeps shift and total and never lowers the paid amount, so the closed-shift
// guard lets it through. The order's amounts move from their own values.
constexpr const char* kApplySOPayment =
    "UPDATE sales_orders SET paid_amount = paid_amount + $2::numeric, "
    "remaining_amount = GREATEST(0, remaining_amount - $2::numeric), "
    "status = CASE WHEN status IN ('picking', 'shipped', 'delivered') THEN status "
    "WHEN remaining_amount - $2::numeric <= 0 AND status IN ('draft', 'confirmed', 'invoiced') "
    "THEN 'paid' ELSE status END, updated_at = now() WHERE id = $1";

constexpr const char* kCreatePayment =
    "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
    "payment_method, bank_name, bank_account, reference_number, notes, created_by) VALUES ($1, "
    "$2, $3, $4::date, $5::numeric, $6, $7, $8, $9, $10, $11) RETURNING id";

// The owner is the user of the invoice's customer, for invoice payments only.
#define FINANCE_PAYMENT_BY_ID                                                                   \
  "SELECT p.id, p.payment_number, p.payable_type, p.payable_id, "                               \
  "p.payment_date::text AS payment_date, p.amount, p.payment_method, p.bank_name, "             \
  "p.bank_account, p.reference_number, p.notes, p.proof_url, p.created_by, "                    \
  "c.user_id AS owner_user_id FROM payments p LEFT JOIN invoices i ON p.payable_type = $2 AND " \
  "i.id = p.payable_id LEFT JOIN customers c ON c.id = i.customer_id WHERE p.id = $1"

constexpr const char* kGetPaymentByID = FINANCE_PAYMENT_BY_ID;
// OF p is needed: PostgreSQL refuses FOR UPDATE on the nullable side of an outer join, which is
// where the invoice and the customer stand. Only the payment row is locked.
constexpr const char* kGetPaymentByIDForUpdate = FINANCE_PAYMENT_BY_ID " FOR UPDATE OF p";

constexpr const char* kPaymentsExistForInvoice =
    "SELECT EXISTS (SELECT 1 FROM payments WHERE payable_type = $1 AND payable_id = $2)";

// A payment with its owner beside it. The owner is empty when the payment is not for an invoice,
// or when the invoice's customer has no user.
struct PaymentRow : Payment {
  std::optional<int64_t> owner_user_id;
};
BOOST_DESCRIBE_STRUCT(PaymentRow, (Payment), (owner_user_id))
constexpr auto ComputedMembers(const PaymentRow*) {
  // Reuses the list declared for Payment as it stands. The null pointer only selects the overload.
  return ComputedMembers(static_cast<const Payment*>(nullptr));
}

// Receives the RETURNING columns of kCreateInvoice, so its fields and that list have to change
// together.
struct InsertedRow {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(InsertedRow, (), (id, created_at, updated_at))

Invoice OneInvoice(database::Result rows) {
  auto inv = database::ScanFirst<Invoice>(rows);
  // An empty result becomes ErrNotFound here, so the plain and the locking read answer an unknown
  // id alike.
  if (!inv) throw errors::New(ErrNotFound);
  return std::move(*inv);
}

LockedPayment OnePayment(database::Result rows) {
  auto row = database::ScanFirst<PaymentRow>(rows);
  if (!row) throw errors::New(ErrNotFound);
  LockedPayment out;
  out.owner_user_id = row->owner_user_id;
  // The cast moves out only the Payment part of the row. The owner is not in that part and travels
  // separately in LockedPayment.
  out.payment = std::move(static_cast<Payment&>(*row));
  return out;
}

}  // namespace

InvoiceRepository::InvoiceRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

// Methods that take a DBTX belong inside the transaction started here. Those that go to pool_
// directly run apart from it and hold no lock for it.
std::unique_ptr<database::Tx> InvoiceRepository::Begin() { return pool_->Begin(); }

// Inserts the row and returns only what the database filled in; the caller already has the rest.
InsertedInvoice InvoiceRepository::CreateInvoice(database::DBTX& db, const NewInvoice& in) {
  try {
    auto row = database::Scan<InsertedRow>(
        db.QueryRow(kCreateInvoice, in.invoice_number, in.sales_order_id, in.customer_id,
                    in.invoice_date, in.due_date, in.status, in.subtotal, in.tax_amount,
                    in.total_amount, in.paid_amount, in.remaining_amount, in.notes));
    return {row.id, row.created_at, row.updated_at};
  } catch (const std::exception& e) {
    const database::PgError* pg = database::AsPgError(e);
    // Only a clash on the one-invoice-per-order index becomes ErrSONotInvoiceable, the same answer
    // the service gives when it finds an invoice beforehand. Another unique violation, such as one
    // on a different constraint, is rethrown unchanged. Either way PostgreSQL has aborted the
    // transaction, so the caller cannot go on with db.
    if (pg && pg->Code() == database::kUniqueViolation &&
        pg->Constraint() == kInvoicePerOrderIndex) {
      throw errors::New(ErrSONotInvoiceable);
    }
    throw;
  }
}

void InvoiceRepository::UpdateInvoice(database::DBTX& db, int64_t id, const std::string& status,
                               const decimal::Decimal& paid, const decimal::Decimal& remaining,
                               const std::optional<std::string>& notes) {
  // A count of 0 means that no row has this id, since the statement filters on nothing else.
  if (db.Exec(kUpdateInvoice, id, status, paid, remaining, notes) == 0) {
    throw errors::New(ErrNotFound);
  }
}

// Reads without a lock, so the figures may be out of date at once. Before writing, take the row
// again through LockInvoice.
Invoice InvoiceRepository::InvoiceByID(int64_t id) {
  return OneInvoice(pool_->Query(kGetInvoiceByID, id));
}

// Where the order is needed too, it has to be locked first with LockSO, the sequence the service
// keeps. EnterLock comes before the locking read, as in LockSO and LockPayment.
Invoice InvoiceRepository::LockInvoice(database::DBTX& db, int64_t id) {
  database::EnterLock(db);
  return OneInvoice(db.Query(kGetInvoiceByIDForUpdate, id));
}

// Gives an empty vector, not an error, when the order has no lines.
std::vector<InvoiceItem> InvoiceRepository::InvoiceItems(int64_t sales_order_id) {
  return database::ScanAll<InvoiceItem>(pool_->Query(kListInvoiceItems, sales_order_id));
}

// The customer is joined strictly but the order loosely: an invoice without an order still gives a
// row with zero figures, while one without a customer row ends in ErrNotFound.
InvoicePrintFacts InvoiceRepository::PrintFacts(int64_t invoice_id) {
  auto f = database::ScanFirst<InvoicePrintFacts>(pool_->Query(kInvoicePrintFacts, invoice_id));
  if (!f) throw errors::New(ErrNotFound);
  return std::move(*f);
}

std::vector<InvoiceLineUnit> InvoiceRepository::LineUnits(int64_t sales_order_id) {
  return database::ScanAll<InvoiceLineUnit>(pool_->Query(kInvoiceLineUnits, sales_order_id));
}

// The finance:: prefix is essential. Without it the name would resolve to this member, which would
// call itself without end.
bool InvoiceRepository::InvoiceExistsForSO(database::DBTX& db, int64_t sales_order_id) {
  return finance::InvoiceExistsForSO(db, sales_order_id);
}

// Comes first in every locking path of the service; the invoice and the payment follow.
SOHeader InvoiceRepository::LockSO(database::DBTX& db, int64_t sales_order_id) {
  database::EnterLock(db);
  auto so = database::ScanFirst<SOHeader>(db.Query(kGetSOHeaderByIDForUpdate, sales_order_id));
  if (!so) throw errors::New(ErrNotFound);
  return std::move(*so);
}

// The order's own term wins over the customer's, and 0 stands in when both are NULL. A stored 0 on
// the order is not NULL, so it wins over a customer's 30. The left join keeps the row when the
// customer is absent; no row at all means an unknown order.
int32_t InvoiceRepository::PaymentTerms(database::DBTX& db, int64_t sales_order_id) {
  auto rows = db.Query(kPaymentTerms, sales_order_id);
  if (rows.Rows() == 0) throw errors::New(ErrNotFound);
  return static_cast<int32_t>(rows.Int64(0, 0));
}

void InvoiceRepository::SetSOStatus(database::DBTX& db, int64_t sales_order_id,
                             const std::string& status) {
  // Declared outside the try block so that the test for zero rows comes after it; the ErrNotFound
  // thrown there does not pass through MapFinanceError.
  int64_t n = 0;
  try {
    n = db.Exec(kSetSOStatus, sales_order_id, status);
  } catch (const std::exception& e) {
    MapFinanceError(e);  // the order's shift guard
  }
  if (n == 0) throw errors::New(ErrNotFound);
}

void InvoiceRepository::InsertSOStatusHistory(database::DBTX& db, int64_t sales_order_id,
                                       const std::string& from, const std::string& to,
                                       const std::string& reason,
                                       const std::optional<std::string>& reference_type,
                                       std::optional<int64_t> reference_id,
                                       std::optional<int64_t> changed_by) {
  db.Exec(kInsertSOStatusHistory, sales_order_id, from, to, reason, reference_type, reference_id,
          changed_by);
}

// The statement works on the amounts stored before the update, which is why its CASE repeats the
// subtraction. With 100 remaining and status 'invoiced', a payment of 40 leaves 60 and the status,
// and a further 60 leaves 0 and sets 'paid'. A 'shipped' order keeps its status even at 0. The row
// count is not examined; the service has locked the order before it calls this.
void InvoiceRepository::ApplySOPayment(database::DBTX& db, int64_t sales_order_id,
                                const decimal::Decimal& amount) {
  try {
    db.Exec(kApplySOPayment, sales_order_id, amount);
  } catch (const std::exception& e) {
    MapFinanceError(e);  // the order's shift guard
  }
}

// Returns the new id only. The caller keeps its own Payment and sets the id on it.
int64_t InvoiceRepository::CreatePayment(database::DBTX& db, const Payment& p) {
  try {
    return db
        .QueryRow(kCreatePayment, p.payment_number, p.payable_type, p.payable_id, p.payment_date,
                  p.amount, p.payment_method, p.bank_name, p.bank_account, p.reference_number,
                  p.notes, p.created_by)
        .Int64(0);
  } catch (const std::exception& e) {
    // No return follows, so this call has to leave by throwing.
    MapFinanceError(e);  // the payment's shift guard
  }
}

LockedPayment InvoiceRepository::GetPaymentByID(int64_t id) {
  return OnePayment(pool_->Query(kGetPaymentByID, id, kPayableInvoice));
}

// Taken last, after the order and the invoice, so that paths sharing these rows queue up and do
// not deadlock.
LockedPayment InvoiceRepository::LockPayment(database::DBTX& db, int64_t id) {
  database::EnterLock(db);
  return OnePayment(db.Query(kGetPaymentByIDForUpdate, id, kPayableInvoice));
}

// The type is bound before the id. Both are needed, because payable_id alone may equal the id of a
// row of another kind.
bool InvoiceRepository::PaymentsExistForInvoice(database::DBTX& db, int64_t invoice_id) {
  return db.QueryRow(kPaymentsExistForInvoice, kPayableInvoice, invoice_id).Bool(0);
}

}  // namespace finance

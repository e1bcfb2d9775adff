// The invoice repository's lists (invoices and payments), invoice
// deletion, payment reviews and proof links. Statements are constants; the
// only variable part of any text is an ORDER BY chosen from a fixed table.
#include <array>
#include <boost/describe/class.hpp>
#include <string_view>

#include "internal/finance/errors.hpp"
#include "internal/finance/invoices/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

// An empty filter text becomes NULL, and each "$n IS NULL OR" test in the lists then lets every
// row through.
std::optional<std::string> Text(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}
// Zero and negative ids mean no filter, by the same NULL convention.
std::optional<int64_t> ID(int64_t id) {
  if (id <= 0) return std::nullopt;
  return id;
}

// ---- invoices ----

#define FINANCE_INVOICE_LIST_FROM                                                          \
  "FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id "                         \
  "LEFT JOIN sales_orders so ON so.id = i.sales_order_id "                                 \
  "LEFT JOIN stores st ON st.id = so.store_id "                                            \
  "WHERE ($1::text IS NULL OR i.invoice_number ILIKE '%' || $1::text || '%' "              \
  "OR c.name ILIKE '%' || $1::text || '%') AND ($2::text IS NULL OR i.status = $2::text) " \
  "AND ($3::bigint IS NULL OR i.customer_id = $3::bigint) "                                \
  "AND ($4::bigint IS NULL OR so.store_id = $4::bigint) "                                  \
  "AND ($5::date IS NULL OR i.invoice_date >= $5::date) "                                  \
  "AND ($6::date IS NULL OR i.invoice_date <= $6::date) "

// Shares its FROM and WHERE with kListInvoices, so the total counts by the same conditions as the
// page. A condition added to the macro needs its value bound in both calls.
constexpr std::string_view kCountInvoices =
    "/* plan each call */ SELECT count(*) " FINANCE_INVOICE_LIST_FROM;

// Ends before ORDER BY; ListInvoices adds the sorting and the $7 and $8 limits. The store is
// reached through the order, so a store filter leaves out invoices without one.
constexpr std::string_view kListInvoices =
    "/* plan each call */ SELECT i.id, i.invoice_number, "
    "COALESCE(i.sales_order_id, 0) AS sales_order_id, i.customer_id, "
    "i.invoice_date::text AS invoice_date, i.due_date::text AS due_date, i.status, i.subtotal, "
    "i.tax_amount, i.total_amount, i.paid_amount, i.remaining_amount, i.notes, i.created_at, "
    "i.updated_at, COALESCE(c.name, '') AS customer_name, COALESCE(so.so_number, '') AS "
    "so_number, so.store_id, COALESCE(st.name, '') AS store_name, "
    "COALESCE(so.order_type, '') AS order_type " FINANCE_INVOICE_LIST_FROM;

// The key is compared with the caller's sort_by; the column is the SQL text that goes into the
// statement.
struct SortColumn {
  std::string_view key;
  std::string_view column;
};
// The caller's text is only compared with the keys and never copied into the SQL. Keep the array
// size equal to the number of entries: a spare slot would have an empty key, which an empty
// sort_by would match, giving an ORDER BY without a column.
constexpr std::array<SortColumn, 7> kInvoiceSorts = {{
    {"invoice_number", "i.invoice_number"},
    {"customer_name", "c.name"},
    {"invoice_date", "i.invoice_date"},
    {"due_date", "i.due_date"},
    {"status", "i.status"},
    {"total_amount", "i.total_amount"},
    {"remaining_amount", "i.remaining_amount"},
}};

// The list rows carry the five joined fields; no lines.
struct InvoiceListRow : Invoice {};
// A type of its own, without new members, so that the list query can have a ComputedMembers list
// that differs from Invoice's.
BOOST_DESCRIBE_STRUCT(InvoiceListRow, (Invoice), ())
constexpr auto ComputedMembers(const InvoiceListRow*) {
  // The two Invoice members that kListInvoices does not select. A column added to or dropped from
  // that query has to be reflected here.
  return std::array<std::string_view, 2>{"snap_order_ref", "items"};
}

// Looks for the history row written when the invoice was created, so the reason and the target
// status must stay equal to the texts in InvoiceService::CreateInvoice. The newest row wins, and
// it is locked until the transaction ends.
constexpr const char* kInvoiceCreationHistory =
    "SELECT from_status FROM sales_order_status_history WHERE sales_order_id = $1 "
    "AND reference_type = $2 AND reference_id = $3 AND reason = 'invoice_created' "
    "AND to_status = 'invoiced' ORDER BY id DESC LIMIT 1 FOR UPDATE";

constexpr const char* kDeleteInvoice = "DELETE FROM invoices WHERE id = $1";

// ---- payments ----

// Each kind joins only its own table; the labels come from whichever matched.
#define FINANCE_PAYMENT_LIST_FROM                                                              \
  "FROM payments p "                                                                           \
  "LEFT JOIN invoices i ON p.payable_type IN ('App\\Models\\Invoice', 'invoice') "             \
  "AND i.id = p.payable_id "                                                                   \
  "LEFT JOIN sales_orders iso ON iso.id = i.sales_order_id "                                   \
  "LEFT JOIN stores ist ON ist.id = iso.store_id "                                             \
  "LEFT JOIN customers ic ON ic.id = i.customer_id "                                           \
  "LEFT JOIN sales_orders so ON p.payable_type IN ('App\\Models\\SalesOrder', 'sales_order') " \
  "AND so.id = p.payable_id "                                                                  \
  "LEFT JOIN stores sost ON sost.id = so.store_id "                                            \
  "LEFT JOIN customers soc ON soc.id = so.customer_id "                                        \
  "LEFT JOIN galon_transactions g ON p.payable_type IN ('galon', 'galon_deposit') "            \
  "AND g.id = p.payable_id "                                                                   \
  "LEFT JOIN stores gst ON gst.id = g.store_id "                                               \
  "LEFT JOIN customers gc ON gc.id = g.customer_id "                                           \
  "WHERE ($1::text IS NULL OR p.payment_number ILIKE '%' || $1::text || '%') "                 \
  "AND ($2::date IS NULL OR p.payment_date >= $2::date) "                                      \
  "AND ($3::date IS NULL OR p.payment_date <= $3::date) "                                      \
  "AND ($4::bigint IS NULL OR i.customer_id = $4::bigint) "                                    \
  "AND ($5::bigint IS NULL OR p.payable_id = $5::bigint) "                                     \
  "AND ($6::text IS NULL OR p.payable_type = $6::text) "                                       \
  "AND ($7::bigint IS NULL OR COALESCE(iso.store_id, so.store_id, g.store_id) = $7::bigint) "

// Takes the same $1 to $7 as the list, which adds only $8 and $9 for the page.
constexpr const char* kCountPayments =
    "/* plan each call */ SELECT count(*) " FINANCE_PAYMENT_LIST_FROM;

// The type lists of the three joins do not overlap, so at most one of i, so and g matches and each
// COALESCE picks that one. A 'galon' payment gets its label from g.transaction_number and the
// order type 'pos'. A type outside the lists gives an empty label and a NULL store. The customer
// filter tests i.customer_id alone, so setting it leaves only invoice payments.
constexpr const char* kListPayments =
    "/* plan each call */ SELECT p.id, p.payment_number, p.payable_type, p.payable_id, "
    "p.payment_date::text AS payment_date, p.amount, p.payment_method, p.bank_name, "
    "p.bank_account, p.reference_number, p.notes, p.proof_url, p.created_by, "
    "COALESCE(i.invoice_number, so.so_number, g.transaction_number, '') AS payable_label, "
    "COALESCE(ic.name, soc.name, gc.name, '') AS customer_name, "
    "COALESCE(iso.store_id, so.store_id, g.store_id) AS store_id, "
    "COALESCE(ist.name, sost.name, gst.name, '') AS store_name, "
    "CASE WHEN p.payable_type IN ('galon', 'galon_deposit') THEN 'pos' "
    "ELSE COALESCE(iso.order_type, so.order_type, '') END AS order_type " FINANCE_PAYMENT_LIST_FROM
    "ORDER BY p.id DESC LIMIT $8 OFFSET $9";

// Separates the list rows from Payment so that their ComputedMembers list can be empty: here the
// query supplies the joined labels as well.
struct PaymentListRow : Payment {};
BOOST_DESCRIBE_STRUCT(PaymentListRow, (Payment), ())
constexpr auto ComputedMembers(const PaymentListRow*) { return std::array<std::string_view, 0>{}; }

// SUM over no rows is NULL, hence the COALESCE to 0. Both date bounds are inclusive, and a NULL
// bound leaves that side open.
constexpr const char* kSumCustomerPayments =
    "/* plan each call */ SELECT COALESCE(SUM(p.amount), 0) AS amount, count(*) AS payments "
    "FROM payments p "
    "JOIN invoices i ON i.id = p.payable_id WHERE p.payable_type = $1 AND i.customer_id = $2 "
    "AND ($3::date IS NULL OR p.payment_date >= $3::date) "
    "AND ($4::date IS NULL OR p.payment_date <= $4::date)";

// One statement, so that two reviews of one payment apply one after the
// other. An earlier verdict is replaced; the remark behind it is kept.
constexpr const char* kSetPaymentReview =
    "UPDATE payments SET notes = CASE "
    "WHEN notes IS NULL OR notes = '' THEN $2::text "
    "WHEN notes LIKE '[Verified]%' OR notes LIKE '[Rejected]%' THEN "
    "CASE WHEN strpos(notes, $3::text) = 0 OR btrim(substr(notes, strpos(notes, $3::text) + "
    "length($3::text)), E' \\t\\n\\r\\f\\v') = '' THEN $2::text "
    "ELSE $2::text || $3::text || btrim(substr(notes, strpos(notes, $3::text) + "
    "length($3::text)), E' \\t\\n\\r\\f\\v') END "
    "ELSE $2::text || $3::text || notes END, updated_at = now() WHERE id = $1";

constexpr const char* kSetPaymentProofURL =
    "UPDATE payments SET proof_url = $2, updated_at = now() WHERE id = $1";

// Exact matches on the stored text, so the partial index serves it.
constexpr const char* kPaymentProofOwnersByKey =
    "SELECT c.user_id FROM payments p LEFT JOIN invoices i ON p.payable_type = $3 "
    "AND i.id = p.payable_id LEFT JOIN customers c ON c.id = i.customer_id "
    "WHERE p.proof_url IS NOT NULL AND p.proof_url = ANY (ARRAY[$1::text, $2::text]) "
    "ORDER BY c.user_id ASC NULLS LAST";

// The separator between a verdict line and the earlier notes.
constexpr std::string_view kNotesSeparator = " \u2014 ";


// The field names repeat the aliases amount and payments in kSumCustomerPayments; rename them
// together.
struct CustomerPaymentTotals {
  decimal::Decimal amount;
  int64_t payments = 0;
};
BOOST_DESCRIBE_STRUCT(CustomerPaymentTotals, (), (amount, payments))

}  // namespace

// Counts first, then reads one page with the same six filter values. These are two statements
// outside a transaction, so an invoice added in between can make the total and the page differ by
// a row.
Page<Invoice> InvoiceRepository::ListInvoices(const InvoiceFilter& f) {
  const auto search = Text(f.search);
  const auto status = Text(f.status);
  const auto customer = ID(f.customer_id);
  const auto store = ID(f.store_id);
  const auto from = Text(f.date_from);
  const auto to = Text(f.date_to);
  Page<Invoice> out;
  out.total = pool_->QueryRow(kCountInvoices, search, status, customer, store, from, to).Int64(0);

  std::string sql(kListInvoices);
  sql += "ORDER BY ";
  for (const SortColumn& s : kInvoiceSorts) {
    // An unknown or empty key matches nothing, and the rows then come in id order, newest id
    // first.
    if (s.key == f.sort_by) {
      sql += s.column;
      // Anything other than exactly "desc" sorts ascending. The trailing comma is safe to add
      // because the id always follows.
      sql += f.sort_dir == "desc" ? " DESC, " : " ASC, ";
      break;
    }
  }
  // The id breaks ties, so rows with equal sort values keep one order from page to page. Sorting
  // by due_date with "desc" gives "ORDER BY i.due_date DESC, i.id DESC LIMIT $7 OFFSET $8".
  sql += "i.id DESC LIMIT $7 OFFSET $8";
  const int64_t offset = paging::Offset(f.page, f.per_page);
  for (auto& row : database::ScanAll<InvoiceListRow>(
           pool_->Query(sql, search, status, customer, store, from, to, f.per_page, offset))) {
    // The list row adds no members to Invoice, so moving out the base part loses nothing.
    out.rows.push_back(std::move(static_cast<Invoice&>(row)));
  }
  return out;
}

// Returns the status the order had before this invoice changed it. A missing row is an error and
// not an empty text, so a caller cannot put the order back to a status nobody recorded.
std::string InvoiceRepository::InvoiceCreationStatusHistory(database::DBTX& db,
                                                            int64_t sales_order_id,
                                                     int64_t invoice_id) {
  auto rows = db.Query(kInvoiceCreationHistory, sales_order_id, kPayableInvoice, invoice_id);
  if (rows.Rows() == 0) throw errors::New(ErrInvoiceCreationHistoryMissing);
  return rows.String(0, 0);
}

// Removes only the invoice row. Restoring the order's status and checking for payments are
// separate calls on the same db.
void InvoiceRepository::DeleteInvoice(database::DBTX& db, int64_t invoice_id) {
  if (db.Exec(kDeleteInvoice, invoice_id) == 0) throw errors::New(ErrNotFound);
}

Page<Payment> InvoiceRepository::ListPayments(const InvoiceFilter& f) {
  const auto search = Text(f.search);
  const auto from = Text(f.date_from);
  const auto to = Text(f.date_to);
  const auto customer = ID(f.customer_id);
  const auto payable = ID(f.payable_id);
  const auto type = Text(f.payable_type);
  const auto store = ID(f.store_id);
  Page<Payment> out;
  // The binding order differs from ListInvoices: here the dates come before the customer. It has
  // to follow the numbering in FINANCE_PAYMENT_LIST_FROM, in this call and in the one below.
  out.total =
      pool_->QueryRow(kCountPayments, search, from, to, customer, payable, type, store).Int64(0);
  const int64_t offset = paging::Offset(f.page, f.per_page);
  for (auto& row : database::ScanAll<PaymentListRow>(pool_->Query(
           kListPayments, search, from, to, customer, payable, type, store, f.per_page, offset))) {
    out.rows.push_back(std::move(static_cast<Payment&>(row)));
  }
  return out;
}

// Returns the sum and the number of a customer's invoice payments. Empty dates leave the period
// open, and a customer without payments gets 0 and 0.
std::pair<decimal::Decimal, int64_t> InvoiceRepository::SumCustomerPayments(int64_t customer_id,
                                                                     const std::string& from,
                                                                     const std::string& to) {
  const auto row = database::Scan<CustomerPaymentTotals>(
      pool_->QueryRow(kSumCustomerPayments, kPayableInvoice, customer_id, Text(from), Text(to)));
  return {row.amount, row.payments};
}

// With notes "late" and verdict "[Verified] A" the result is "[Verified] A — late"; a later
// "[Rejected] B" finds the first separator and gives "[Rejected] B — late". An old verdict without
// a remark is replaced whole. The verdict has to begin with one of the two tags, or the next
// review will treat it as a remark and keep it. Returns the number of rows changed, 0 for an
// unknown payment.
int64_t InvoiceRepository::SetPaymentReview(int64_t payment_id, const std::string& verdict) {
  return pool_->Exec(kSetPaymentReview, payment_id, verdict, kNotesSeparator);
}

// Returns the row count and does not throw for an unknown id; the caller has to look for 0.
int64_t InvoiceRepository::SetPaymentProofURL(int64_t payment_id, const std::string& url) {
  return pool_->Exec(kSetPaymentProofURL, payment_id, url);
}

std::vector<int64_t> InvoiceRepository::PaymentProofOwnersByKey(const std::string& key,
                                                                bool& found) {
  // A proof may be stored as the bare key or under the uploads path, so key "a.jpg" matches both
  // "a.jpg" and "/uploads/a.jpg".
  auto rows = pool_->Query(kPaymentProofOwnersByKey, key, "/uploads/" + key, kPayableInvoice);
  // Kept apart from the owners because a payment may match and yet have none: found is then true
  // and the vector empty.
  found = rows.Rows() > 0;
  std::vector<int64_t> owners;
  for (int r = 0; r < rows.Rows(); ++r) {
    // Owners are not made unique, so a user with two payments on the same proof appears twice.
    if (!rows.IsNull(r, 0)) owners.push_back(rows.Int64(r, 0));
  }
  return owners;
}

}  // namespace finance

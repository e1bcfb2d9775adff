/*
 * Reads and writes warehouse deposits and the payments linked to them in PostgreSQL. The
 * statements are constants joined at compile time from shared text macros, which are undefined
 * again once the last one is built. Creation locks, checks, sums, inserts and links within one
 * transaction, while a receipt is a single conditional update. Empty filter values become SQL
 * nulls, which switch their condition off. The payments still open for deposit come from one of
 * three statements, chosen by whether a driver is given and by how many candidates exist.
 */
#include <boost/describe/class.hpp>
#include <date/date.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/deposits/errors.hpp"
#include "internal/deposits/store.hpp"
#include "internal/finance/model.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace deposits {
namespace {

// Names from optional joins, '' when the row is missing.
#define DEPOSIT_SELECT                                                                          \
  "SELECT d.id, d.deposit_number, d.warehouse_id, COALESCE(w.name, '') AS warehouse_name, "     \
  "d.driver_id, d.driver_name, d.amount, d.deposit_date::text AS deposit_date, d.notes, "       \
  "d.status, d.created_by, COALESCE(cu.name, '') AS created_by_name, d.received_by, "           \
  "COALESCE(ru.name, '') AS received_by_name, d.received_at, d.created_at, d.updated_at "       \
  "FROM warehouse_deposits d LEFT JOIN warehouses w ON w.id = d.warehouse_id "                  \
  "LEFT JOIN users cu ON cu.id = d.created_by LEFT JOIN users ru ON ru.id = d.received_by "

// Optional filters, each skipped when its value is null.
#define DEPOSIT_FILTER                                                                          \
  "WHERE ($1::bigint IS NULL OR d.warehouse_id = $1::bigint) "                                  \
  "AND ($2::text IS NULL OR d.status = $2::text) "                                              \
  "AND ($3::date IS NULL OR d.deposit_date >= $3::date) "                                       \
  "AND ($4::date IS NULL OR d.deposit_date <= $4::date) "                                       \
  "AND ($5::text IS NULL OR d.deposit_number ILIKE $5::text OR d.driver_name ILIKE $5::text "   \
  "OR d.notes ILIKE $5::text) "

constexpr std::string_view kGetByID = DEPOSIT_SELECT "WHERE d.id = $1";
// OF d limits the lock to the deposit row. PostgreSQL refuses row locks on the nullable side of an
// outer join, so a plain FOR UPDATE would fail on these left joins.
constexpr std::string_view kGetByIDForUpdate = DEPOSIT_SELECT "WHERE d.id = $1 FOR UPDATE OF d";
// Shares its filter and the parameters $1 to $5 with kList, so the total counts exactly the rows
// that the pages are cut from.
constexpr std::string_view kCount =
    "/* plan each call */ SELECT count(*) FROM warehouse_deposits d " DEPOSIT_FILTER;
constexpr std::string_view kList = "/* plan each call */ " DEPOSIT_SELECT DEPOSIT_FILTER
                                   "ORDER BY d.id DESC LIMIT $6 OFFSET $7";

constexpr std::string_view kStatuses =
    "SELECT id, status FROM warehouse_deposits WHERE id = ANY($1::bigint[])";

// A user who is not a driver gives no row, just like an unknown id, so callers cannot tell the two
// apart.
constexpr std::string_view kDriverName =
    "SELECT name FROM users WHERE id = $1 AND application_access = 'driver'";

// Ascending id, so that deposits over overlapping payments queue.
constexpr std::string_view kLockPayments =
    "SELECT id, amount, payment_method, deposit_id FROM payments "
    "WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE";
constexpr std::string_view kInsert =
    "INSERT INTO warehouse_deposits (deposit_number, warehouse_id, driver_id, driver_name, "
    "amount, deposit_date, notes, status, created_by) "
    "VALUES ($1, $2, $3, $4, $5::numeric, $6::date, $7, 'pending', $8) RETURNING id";
// Does not test deposit_id again: it relies on kLockPayments having locked and checked the same
// rows earlier in the transaction.
constexpr std::string_view kLinkPayments =
    "UPDATE payments SET deposit_id = $1 WHERE id = ANY($2::bigint[])";

// The status test makes a receipt happen once: a second update of the same row waits for the
// first, tests the status again and changes no row.
constexpr std::string_view kUpdateReceived =
    "UPDATE warehouse_deposits SET status = 'received', received_by = $2, received_at = $3::timestamptz, "
    "updated_at = now() WHERE id = $1 AND status = 'pending'";

// These fragments share the aliases p, i, so and c, with $1 as the payable type and $2 as the
// search pattern; statements add their own parameters from $3 on.
#define UNDEPOSITED_COLUMNS                                                                     \
  "SELECT p.id AS payment_id, p.payment_number, p.amount, p.payment_method, "                   \
  "p.payment_date::text AS payment_date, i.id AS invoice_id, "                                  \
  "COALESCE(i.invoice_number, '') AS invoice_number, COALESCE(c.name, '') AS customer_name "
// Inner joins, so a payment whose invoice has no sales order drops out. Reading payable_id as an
// invoice id holds only beside a test of payable_type.
#define UNDEPOSITED_JOINS                                                                       \
  "JOIN invoices i ON i.id = p.payable_id "                                                     \
  "JOIN sales_orders so ON so.id = i.sales_order_id JOIN customers c ON c.id = so.customer_id "
#define UNDEPOSITED_WHERE                                                                       \
  "WHERE p.payable_type = $1 AND p.deposit_id IS NULL AND p.payment_method IN ('cash', 'giro') "
// The parentheses keep the OR from escaping the AND that joins this to the other conditions.
#define UNDEPOSITED_SEARCH                                                                      \
  "($2::text IS NULL OR c.name ILIKE $2::text OR i.invoice_number ILIKE $2::text) "
#define UNDEPOSITED_SELECT                                                                      \
  UNDEPOSITED_COLUMNS "FROM payments p " UNDEPOSITED_JOINS UNDEPOSITED_WHERE                    \
  "AND " UNDEPOSITED_SEARCH
// The limit of 200 is also written into kUndeposited and into the row test of
// ListUndepositedPayments; all three must change together. The id settles the order within one
// date.
#define UNDEPOSITED_ORDER "ORDER BY p.payment_date DESC, p.id DESC LIMIT 200"

// Payments that may be offered, before their invoice is looked at.
#define UNDEPOSITED_CANDIDATE                                                                   \
  "n.payable_type = $1 AND n.deposit_id IS NULL AND n.payment_method IN ('cash', 'giro') "

// The list without a driver is read in steps, each the whole answer when it is
// used. First among the newest payments that may be offered: enough where
// invoices come from orders, or when there are no more payments than those.
// Otherwise from the invoices side: the payments of the invoices that come from
// an order (and match the search), read from the payments' index by invoice,
// so that the payments of invoices without an order are never visited.
constexpr int64_t kUndepositedNewest = 1000;
// The inner query cuts to the newest $3 candidates before the joins and the search. If 200 rows
// survive, they are the right ones, since any match outside the cut sorts after them.
constexpr std::string_view kUndepositedAmongNewest =
    "/* plan each call */ " UNDEPOSITED_COLUMNS
    "FROM (SELECT n.id FROM payments n WHERE " UNDEPOSITED_CANDIDATE
    "ORDER BY n.payment_date DESC, n.id DESC LIMIT $3) AS n JOIN payments p ON p.id = n.id "
    UNDEPOSITED_JOINS UNDEPOSITED_WHERE "AND " UNDEPOSITED_SEARCH UNDEPOSITED_ORDER;
// The inner LIMIT stops the count early: with $2 = 1001 the answer is at most 1001, enough to tell
// "more than 1000" from "all were seen".
constexpr std::string_view kUndepositedCandidates =
    "/* plan each call */ SELECT count(*) FROM (SELECT 1 FROM payments n WHERE " UNDEPOSITED_CANDIDATE
    "LIMIT $2) AS n";
// An invoice with an order has that order and its customer (both references
// are enforced), so the joins after the cap drop no row.
constexpr std::string_view kUndeposited =
    "/* plan each call */ WITH found AS MATERIALIZED (SELECT n.id, n.payment_date "
    "FROM payments n WHERE " UNDEPOSITED_CANDIDATE "AND n.payable_id IN ("
    "SELECT i.id FROM invoices i WHERE i.sales_order_id IS NOT NULL "
    "AND ($2::text IS NULL OR i.invoice_number ILIKE $2::text) "
    "UNION ALL SELECT i.id FROM customers c JOIN sales_orders so ON so.customer_id = c.id "
    "JOIN invoices i ON i.sales_order_id = so.id "
    "WHERE $2::text IS NOT NULL AND c.name ILIKE $2::text)) " UNDEPOSITED_COLUMNS
    "FROM (SELECT f.id FROM found f ORDER BY f.payment_date DESC, f.id DESC LIMIT 200) AS f "
    "JOIN payments p ON p.id = f.id " UNDEPOSITED_JOINS "ORDER BY p.payment_date DESC, p.id DESC";
// Only orders with a delivery order dispatched to the driver (on the date,
// when one is given).
constexpr std::string_view kUndepositedOfDriver =
    "/* plan each call */ " UNDEPOSITED_SELECT
    "AND EXISTS (SELECT 1 FROM delivery_orders o JOIN dispatches ds ON ds.delivery_order_id = o.id "
    "WHERE o.sales_order_id = so.id AND ds.status = 'dispatched' AND ds.driver_id = $3 "
    "AND ($4::date IS NULL OR o.do_date = $4::date)) " UNDEPOSITED_ORDER;

#undef DEPOSIT_SELECT
#undef DEPOSIT_FILTER
#undef UNDEPOSITED_SELECT
#undef UNDEPOSITED_CANDIDATE
#undef UNDEPOSITED_SEARCH
#undef UNDEPOSITED_WHERE
#undef UNDEPOSITED_JOINS
#undef UNDEPOSITED_COLUMNS
#undef UNDEPOSITED_ORDER

// A payment named by a deposit, locked while the deposit is written.
struct LockedPayment {
  int64_t id = 0;
  Decimal amount;
  std::string payment_method;
  // Set when a deposit already carries the payment, which bars it from another one.
  std::optional<int64_t> deposit_id;
};
// The members carry the names of the columns kLockPayments selects; keep the two in step.
BOOST_DESCRIBE_STRUCT(LockedPayment, (), (id, amount, payment_method, deposit_id))

struct DepositStatus {
  int64_t id = 0;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(DepositStatus, (), (id, status))

std::optional<std::string> NonEmpty(const std::string& s) {
  // Null switches a filter off. An empty string sent as it is would be compared as a status, or
  // fail the cast to a date.
  if (s.empty()) return std::nullopt;
  return s;
}

// Wraps the text for a substring match: "INV" becomes "%INV%", and ILIKE ignores case.
std::optional<std::string> Pattern(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return "%" + s + "%";
}

}  // namespace

// Service::List calls this too, so the page size it reports is the one used in the query.
// Out-of-range values are not clamped: 100 stays 100, but 101 and 0 both give 20.
int64_t PerPage(int64_t per_page) { return per_page >= 1 && per_page <= 100 ? per_page : 20; }

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// The list must not be empty: zero ids match zero rows, so both checks would pass and a deposit
// without payments would be written. Service::Create refuses that case beforehand. A throw before
// Commit leaves nothing committed.
int64_t Repository::CreateWithPayments(const NewDeposit& d,
                                       const std::vector<int64_t>& payment_ids) {
  std::unique_ptr<database::Tx> tx = pool_->Begin();
  const std::string ids = pgarray::Bigints(payment_ids);
  database::EnterLock(*tx);
  // The row locks last until the transaction ends. A second deposit naming one of these payments
  // waits here, then sees the deposit_id written by the first and is refused.
  const std::vector<LockedPayment> rows =
      database::ScanAll<LockedPayment>(tx->Query(kLockPayments, ids));
  Decimal sum;
  for (const LockedPayment& p : rows) {
    if ((p.payment_method != "cash" && p.payment_method != "giro") || p.deposit_id)
      throw errors::Error(ErrPaymentsInvalid);
    sum = sum + p.amount;
  }
  // An unknown or repeated id leaves fewer rows than ids.
  if (rows.size() != payment_ids.size())
    throw errors::Error(ErrPaymentsInvalid);
  // The amount comes from the locked rows, not from the caller, so it matches the payments linked
  // below.
  const int64_t id = tx->QueryRow(kInsert, d.deposit_number, d.warehouse_id, d.driver_id,
                                  d.driver_name, sum, d.deposit_date, d.notes, d.created_by)
                         .Int64(0);
  tx->Exec(kLinkPayments, id, ids);
  tx->Commit();
  return id;
}

std::optional<std::string> Repository::DriverName(int64_t user_id) {
  const database::Result r = pool_->Query(kDriverName, user_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.String(0, 0);
}

std::optional<WarehouseDeposit> Repository::GetByID(int64_t id) {
  return database::ScanFirst<WarehouseDeposit>(pool_->Query(kGetByID, id));
}

std::map<int64_t, std::string> Repository::Statuses(const std::vector<int64_t>& ids) {
  std::map<int64_t, std::string> out;
  for (DepositStatus& d :
       database::ScanAll<DepositStatus>(pool_->Query(kStatuses, pgarray::Bigints(ids)))) {
    out.emplace(d.id, std::move(d.status));
  }
  return out;
}

std::optional<WarehouseDeposit> Repository::GetByIDForUpdate(int64_t id) {
  // Runs on the pool without a transaction, so it waits for a writer holding the row but keeps no
  // lock afterwards. UpdateReceived therefore tests the status itself.
  return database::ScanFirst<WarehouseDeposit>(pool_->Query(kGetByIDForUpdate, id));
}

std::vector<WarehouseDeposit> Repository::List(const Filter& f, int64_t& total) {
  // Zero or a negative id becomes null, meaning every warehouse.
  const database::Param warehouse =
      f.warehouse_id > 0 ? database::ToParam(f.warehouse_id) : database::ToParam(std::nullopt);
  const auto status = NonEmpty(f.status);
  // Both date bounds are inclusive, and either may be given alone.
  const auto from = NonEmpty(f.date_from);
  const auto to = NonEmpty(f.date_to);
  const auto search = Pattern(f.search);
  total = pool_->QueryRow(kCount, warehouse, status, from, to, search).Int64(0);
  // LIMIT and the offset must use the same normalised size, or pages would overlap or leave gaps.
  const int64_t per_page = PerPage(f.per_page);
  return database::ScanAll<WarehouseDeposit>(pool_->Query(
      kList, warehouse, status, from, to, search, per_page, paging::Offset(f.page, per_page)));
}

std::vector<UndepositedPayment> Repository::ListUndepositedPayments(const UndepositedFilter& f) {
  const auto search = Pattern(f.search);
  // The date filter is ignored on this path, as only the driver's statement has a place for it.
  if (!f.driver_id) {
    // The steps read one snapshot, so the one that answers is whole.
    std::unique_ptr<database::Tx> tx = pool_->Begin();
    // Has to come before the first query, as PostgreSQL refuses to change the isolation level
    // after one. The default level would give each statement a new snapshot.
    tx->Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    std::vector<UndepositedPayment> rows = database::ScanAll<UndepositedPayment>(tx->Query(
        kUndepositedAmongNewest, finance::kPayableInvoice, search, kUndepositedNewest));
    // A short first answer is final only if the cut hid nothing. With 150 rows and 1000 candidates
    // it stands; with 150 rows and a count of 1001 the invoice-side statement replaces it. With
    // 200 rows the count is not run.
    if (rows.size() < 200 &&
        tx->QueryRow(kUndepositedCandidates, finance::kPayableInvoice, kUndepositedNewest + 1)
                .Int64(0) > kUndepositedNewest) {
      rows = database::ScanAll<UndepositedPayment>(
          tx->Query(kUndeposited, finance::kPayableInvoice, search));
    }
    tx->Commit();
    return rows;
  }
  // An empty date becomes null, which accepts delivery orders of any date.
  return database::ScanAll<UndepositedPayment>(pool_->Query(
      kUndepositedOfDriver, finance::kPayableInvoice, search, *f.driver_id, NonEmpty(f.date)));
}

int64_t Repository::UpdateReceived(int64_t id, int64_t user_id, TimePoint at) {
  // Microseconds are the precision of timestamptz, and the trailing Z fixes the zone, so the
  // session's time zone does not shift the value.
  const std::string when =
      date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::microseconds>(at));
  // In a transaction of its own: the request's idempotency record commits with it.
  return pool_->WithTx(
      [&](database::Tx& tx) { return tx.Exec(kUpdateReceived, id, user_id, when); });
}

}  // namespace deposits

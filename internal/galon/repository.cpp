/*
 * Runs the depot's SQL on galon_transactions and the posted journals, and turns the rows found
 * into the package's structs. The statements are constants pasted together from shared text
 * macros, so whole-row reads and writes yield the same columns and the store rule reads the same
 * wherever it applies. Queries run on the connection or transaction the caller passes in, so the
 * caller decides what commits together; nothing here commits. A single transaction or gallon code
 * that is not found throws ErrNotFound, while a missing sale booking comes back as none.
 */
#include "internal/auth/storequeries.hpp"
#include "internal/galon/errors.hpp"
#include "internal/galon/store.hpp"
#include "internal/sales/order_queries.hpp"
#include "pkg/database/scan.hpp"

namespace galon {
namespace {

// Serves both SELECT and RETURNING, so each whole-row statement can be scanned into Transaction.
// The trailing space lets FROM follow directly in the joined literal. The order is not that of the
// struct: gallon_code stands before notes here.
#define ROW_COLUMNS                                                                            \
  "id, transaction_number, customer_id, type, fulfillment_mode, product_id, quantity, "      \
  "unit_price, deposit_amount, loan_amount, loan_returned, status, gallon_code, notes, "     \
  "created_by, store_id, created_at, updated_at "

// The store rule: no list passes every row; a list keeps rows of its stores.
#define STORE_RULE(n) "($" #n "::bigint[] IS NULL OR (store_id IS NOT NULL AND store_id = ANY($" #n "::bigint[]))) "

// Takes up $1 to $4, so a statement's own parameters start at $5. A null parameter switches its
// condition off: status 'pending' with three nulls keeps the pending rows of any type, customer
// and store.
#define LIST_FILTER                                                                            \
  "WHERE ($1::text IS NULL OR status = $1::text) AND ($2::text IS NULL OR type = $2::text) "  \
  "AND ($3::bigint IS NULL OR customer_id = $3::bigint) AND " STORE_RULE(4)

// Shares the filter with the list statement, so the total counts the same set of rows that the
// pages are cut from.
constexpr std::string_view kCountGalonTransactions =
    "/* plan each call */ SELECT count(*) FROM galon_transactions " LIST_FILTER;

// The id is a unique sort key here, which keeps page borders steady: limit 20 with offset 40 gives
// the 41st to 60th newest rows.
constexpr std::string_view kListGalonTransactions =
    "/* plan each call */ SELECT " ROW_COLUMNS "FROM galon_transactions " LIST_FILTER
    "ORDER BY id DESC LIMIT $5 OFFSET $6";

// The loan columns are not inserted and take the table's defaults; a borrowed gallon gets them
// from kSetGalonLoan afterwards. RETURNING hands back the generated id and timestamps without a
// second read.
constexpr std::string_view kCreateGalonTransaction =
    "INSERT INTO galon_transactions (transaction_number, customer_id, type, fulfillment_mode, "
    "product_id, quantity, unit_price, deposit_amount, status, notes, created_by, store_id, "
    "gallon_code) VALUES ($1, $2, $3, $4, $5, $6::numeric, $7::numeric, $8::numeric, $9, $10, "
    "$11, $12, $13) RETURNING " ROW_COLUMNS;

constexpr std::string_view kGetGalonTransactionByID =
    "SELECT " ROW_COLUMNS "FROM galon_transactions WHERE id = $1";

// The row lock lasts until the surrounding transaction ends, so a competing status change or
// return waits and then reads the committed state.
constexpr std::string_view kGetGalonTransactionByIDForUpdate =
    "SELECT " ROW_COLUMNS "FROM galon_transactions WHERE id = $1 FOR UPDATE";

constexpr std::string_view kSetGalonLoan =
    "UPDATE galon_transactions SET loan_amount = $2::numeric, loan_returned = $3 WHERE id = $1 "
    "RETURNING " ROW_COLUMNS;

// Tests the id alone. Whether the row may still change is for the caller to check first, under the
// row lock.
constexpr std::string_view kSetGalonTransactionStatus =
    "UPDATE galon_transactions SET status = $2, updated_at = now() WHERE id = $1";

// Sums quantities, not rows: two completed, unreturned loans of 2 and 3 gallons give dipinjam 5.
// SUM over no matching row is null, hence the COALESCE to 0.
constexpr std::string_view kGalonInventoryStatus =
    "/* plan each call */ SELECT "
    "COALESCE(SUM(quantity) FILTER (WHERE type = 'borrow_galon' AND status = 'completed' "
    "AND NOT loan_returned), 0)::bigint AS dipinjam, "
    "COALESCE(SUM(quantity) FILTER (WHERE fulfillment_mode = 'delivery' AND status = 'pending'), "
    "0)::bigint AS pengiriman "
    "FROM galon_transactions WHERE " STORE_RULE(1);

// The GROUP BY matters: without it an unknown code would give one row with count 0, with it there
// is no row and the lookup can report not found. Rows of any type and status are counted.
constexpr std::string_view kGetGallonInfoByCode =
    "/* plan each call */ SELECT gallon_code AS code, count(*) AS refill_count, "
    "max(created_at) AS last_refill_at FROM galon_transactions "
    "WHERE gallon_code = $1 AND " STORE_RULE(2) "GROUP BY gallon_code";

// Newest first, so a scan shows the latest visits of the gallon.
constexpr std::string_view kListGalonTransactionsByCode =
    "/* plan each call */ SELECT " ROW_COLUMNS "FROM galon_transactions "
    "WHERE gallon_code = $1 AND " STORE_RULE(2) "ORDER BY created_at DESC, id DESC LIMIT 100";

// The posted sale journal of a transaction (its number as reference) and
// the deposit line it credited.
constexpr std::string_view kSaleBookingOf =
    "SELECT (SELECT a.code FROM journal_lines l JOIN accounts a ON a.id = l.account_id "
    "        WHERE l.journal_entry_id = j.id AND l.debit > 0 ORDER BY l.id LIMIT 1) AS cash, "
    "       (SELECT COALESCE(SUM(l.credit), 0) FROM journal_lines l "
    "        JOIN accounts a ON a.id = l.account_id "
    "        WHERE l.journal_entry_id = j.id AND a.code = $2) AS deposit "
    "FROM journal_entries j WHERE j.source_type = 'galon' AND j.journal_type = 'cash_receipt' "
    "AND j.reference = $1 AND j.status = 'posted' ORDER BY j.id LIMIT 1";

#undef ROW_COLUMNS
#undef STORE_RULE
#undef LIST_FILTER

// The cash code is optional because its subquery is null when the journal has no debit line; the
// deposit is already 0 in SQL when no line credits that account.
struct DepositRow {
  std::optional<std::string> cash;
  Decimal deposit;
};
BOOST_DESCRIBE_STRUCT(DepositRow, (), (cash, deposit))

database::Param Ids(const std::optional<std::vector<int64_t>>& ids) {
  // An absent list must become null, which the store rule takes as no restriction. A present list,
  // even an empty one, has to stay distinct from that, or a caller bound to stores would see every
  // row.
  if (!ids) return database::Param{};
  return database::ToParam(auth::BigintArrayParam(*ids));
}

// Shared by the reads by id, the insert and the loan update. An UPDATE of an unknown id returns no
// row, so it throws here instead of passing silently.
Transaction One(database::Result res) {
  auto row = database::ScanFirst<Transaction>(res);
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}


// Matches the two columns the statement yields; InventoryStatus has a third member that no column
// fills.
struct GalonInventoryRow {
  int64_t dipinjam = 0;
  int64_t pengiriman = 0;
};
BOOST_DESCRIBE_STRUCT(GalonInventoryRow, (), (dipinjam, pengiriman))

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::unique_ptr<database::Tx> Repository::Begin() { return pool_->Begin(); }

database::DBTX& Repository::Pool() { return *pool_; }

int64_t Repository::Count(database::DBTX& db, const ListFilter& f) {
  return db
      .QueryRow(kCountGalonTransactions,
                std::vector<database::Param>{database::ToParam(f.status),
                                             database::ToParam(f.type),
                                             database::ToParam(f.customer_id),
                                             Ids(f.allowed_stores)})
      .Int64(0);
}

std::vector<Transaction> Repository::List(database::DBTX& db, const ListFilter& f, int64_t limit,
                                          int64_t offset) {
  return database::ScanAll<Transaction>(db.Query(
      kListGalonTransactions,
      std::vector<database::Param>{database::ToParam(f.status), database::ToParam(f.type),
                                   database::ToParam(f.customer_id), Ids(f.allowed_stores),
                                   database::ToParam(limit), database::ToParam(offset)}));
}

Transaction Repository::CreateTransaction(database::DBTX& db, const CreateParams& p) {
  return One(db.Query(kCreateGalonTransaction, p.transaction_number, p.customer_id, p.type,
                      p.fulfillment_mode, p.product_id, p.quantity, p.unit_price,
                      p.deposit_amount, p.status, p.notes, p.created_by, p.store_id,
                      p.gallon_code));
}

// Counts through the sales queries, so an inactive customer is refused like an unknown one.
bool Repository::CustomerExists(database::DBTX& db, int64_t customer_id) {
  return sales::CountCustomersActive(db, customer_id) > 0;
}

bool Repository::ProductExists(database::DBTX& db, int64_t product_id) {
  return sales::CountProductsActive(db, product_id) > 0;
}

GallonInfo Repository::GallonInfoByCode(database::DBTX& db, const std::string& code,
                                        const std::optional<std::vector<int64_t>>& stores) {
  auto info = database::ScanFirst<GallonInfo>(db.Query(
      kGetGallonInfoByCode, std::vector<database::Param>{database::ToParam(code), Ids(stores)}));
  // A code used only in stores outside the list looks the same as a code never used.
  if (!info) throw errors::Error(ErrNotFound);
  return std::move(*info);
}

Transaction Repository::GetByID(database::DBTX& db, int64_t id) {
  return One(db.Query(kGetGalonTransactionByID, id));
}

Transaction Repository::GetByIDForUpdate(database::DBTX& db, int64_t id) {
  return One(db.Query(kGetGalonTransactionByIDForUpdate, id));
}

InventoryStatus Repository::Inventory(database::DBTX& db,
                                      const std::optional<std::vector<int64_t>>& stores) {
  // An aggregate without GROUP BY yields exactly one row even on an empty table, so there is no
  // not-found case. diToko stays none.
  const auto row = database::Scan<GalonInventoryRow>(
      db.QueryRow(kGalonInventoryStatus, std::vector<database::Param>{Ids(stores)}));
  InventoryStatus out;
  out.dipinjam = row.dipinjam;
  out.pengiriman = row.pengiriman;
  return out;
}

Transaction Repository::SetGalonLoan(database::DBTX& db, int64_t id, const Decimal& loan_amount,
                                     bool loan_returned) {
  return One(db.Query(kSetGalonLoan, id, loan_amount, loan_returned));
}

void Repository::SetStatus(database::DBTX& db, int64_t id, std::string_view status) {
  // The affected-row count is the only sign of an unknown id, since this statement returns no row.
  if (db.Exec(kSetGalonTransactionStatus, id, status) == 0) throw errors::Error(ErrNotFound);
}

std::vector<Transaction> Repository::TransactionsByCode(
    database::DBTX& db, const std::string& code,
    const std::optional<std::vector<int64_t>>& stores) {
  return database::ScanAll<Transaction>(
      db.Query(kListGalonTransactionsByCode,
               std::vector<database::Param>{database::ToParam(code), Ids(stores)}));
}

std::optional<SaleBooking> Repository::SaleBookingOf(database::DBTX& db,
                                                       const std::string& number) {
  auto row = database::ScanFirst<DepositRow>(db.Query(kSaleBookingOf, number, kDepositAccount));
  // None covers both a transaction without a posted sale journal and a journal without a debit
  // line.
  if (!row || !row->cash) return std::nullopt;
  return SaleBooking{*row->cash, row->deposit};
}

}  // namespace galon

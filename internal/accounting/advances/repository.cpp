// Data access of customer deposits and supplier advances.
#include <algorithm>
#include <limits>

#include "internal/accounting/advances/store.hpp"
#include "internal/accounting/repository_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// These macros are string literals, so they join with their neighbours at compile time. The
// columns follow the member order of AdvanceRow, and each statement using them must name the table
// a.
#define ACCT_ADVANCE_COLUMNS                                                                    \
  "a.id, a.advance_number, a.advance_type, a.customer_id, a.supplier_id, a.amount, "           \
  "a.allocated_amount, a.refunded_amount, a.status, a.advance_date, a.notes, "                  \
  "a.journal_entry_id, a.created_by, a.created_at, a.updated_at"

// Left joins keep an advance that has only one party; inner joins would drop it. The coalesce is
// needed because the name members are plain strings with no null state.
#define ACCT_ADVANCE_NAMED_FROM                                                                 \
  "SELECT " ACCT_ADVANCE_COLUMNS ", coalesce(c.name, '') AS customer_name, "                    \
  "coalesce(s.name, '') AS supplier_name FROM advances a "                                      \
  "LEFT JOIN customers c ON c.id = a.customer_id LEFT JOIN suppliers s ON s.id = a.supplier_id "

// Optional filters: planned for the values of each call.
#define ACCT_ADVANCE_FILTER                                                                     \
  "WHERE ($1::text IS NULL OR a.advance_type = $1::text) "                                     \
  "AND ($2::text IS NULL OR a.status = $2::text) "                                             \
  "AND ($3::text IS NULL OR a.advance_number ILIKE '%' || $3::text || '%' "                    \
  "OR c.name ILIKE '%' || $3::text || '%' OR s.name ILIKE '%' || $3::text || '%') "

// The joins look idle in a count, but the shared search filter reads c.name and s.name.
constexpr std::string_view kAcctCountAdvances =
    "/* plan each call */ SELECT count(*) FROM advances a "
    "LEFT JOIN customers c ON c.id = a.customer_id LEFT JOIN suppliers s ON s.id = a.supplier_id "
    ACCT_ADVANCE_FILTER;

// $4 and $5 come after the three filter values, so their numbers depend on the length of
// FilterParams.
constexpr std::string_view kAcctListAdvances =
    "/* plan each call */ " ACCT_ADVANCE_NAMED_FROM ACCT_ADVANCE_FILTER
    "ORDER BY a.id DESC LIMIT $4 OFFSET $5";

constexpr std::string_view kAcctGetAdvance = ACCT_ADVANCE_NAMED_FROM "WHERE a.id = $1";

// PostgreSQL refuses FOR UPDATE on the nullable side of an outer join, so only advances is read
// and the names are empty literals that keep the row shape of AdvanceRow.
constexpr std::string_view kAcctGetAdvanceForUpdate =
    "SELECT " ACCT_ADVANCE_COLUMNS ", '' AS customer_name, '' AS supplier_name "
    "FROM advances a WHERE a.id = $1 FOR UPDATE";

// Both totals start as literal zeros, so a new advance has its full amount remaining. The alias on
// the insert lets RETURNING use the shared a. columns.
constexpr std::string_view kAcctCreateAdvance =
    "INSERT INTO advances AS a (advance_number, advance_type, customer_id, supplier_id, amount, "
    "allocated_amount, refunded_amount, status, advance_date, notes, journal_entry_id, "
    "created_by) VALUES ($1, $2, $3, $4, $5, 0, 0, $6, $7::date, $8, $9, $10) "
    "RETURNING " ACCT_ADVANCE_COLUMNS ", '' AS customer_name, '' AS supplier_name";

// Writes absolute totals, not increments, so the caller must hold the row lock from its read to
// this update. Without it, two allocations of 100 starting from 0 could both write 100 and one
// would be lost.
constexpr std::string_view kAcctSetAdvanceAmounts =
    "UPDATE advances SET allocated_amount = $2, refunded_amount = $3, status = $4, "
    "updated_at = now() WHERE id = $1";

// Same order as the members of AdvanceTxnRow, without an alias because no statement joins this
// table.
#define ACCT_ADVANCE_TXN_COLUMNS                                                                \
  "id, advance_id, txn_type, amount, reference, invoice_id, purchase_order_id, "               \
  "journal_entry_id, notes, created_by, created_at"

constexpr std::string_view kAcctCreateAdvanceTxn =
    "INSERT INTO advance_transactions (advance_id, txn_type, amount, reference, invoice_id, "
    "purchase_order_id, journal_entry_id, notes, created_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING " ACCT_ADVANCE_TXN_COLUMNS;

constexpr std::string_view kAcctListAdvanceTxns =
    "SELECT " ACCT_ADVANCE_TXN_COLUMNS " FROM advance_transactions WHERE advance_id = $1 "
    "ORDER BY id";

// Values for $1 to $3 in that order. The SQL switches a filter off on NULL, which is why the texts
// go through TextOrNil: an empty string would be compared as a value.
std::vector<database::Param> FilterParams(const AdvanceFilter& f) {
  std::vector<database::Param> p;
  p.push_back(database::ToParam(TextOrNil(f.type)));
  p.push_back(database::ToParam(TextOrNil(f.status)));
  p.push_back(database::ToParam(TextOrNil(f.search)));
  return p;
}

}  // namespace

AdvanceRepository::AdvanceRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

int64_t AdvanceRepository::CountAdvances(const AdvanceFilter& f) {
  return Mapped([&] { return pool_->QueryRow(kAcctCountAdvances, FilterParams(f)).Int64(0); });
}

std::vector<AdvanceRow> AdvanceRepository::ListAdvances(const AdvanceFilter& f) {
  return Mapped([&] {
    std::vector<database::Param> p = FilterParams(f);
    // A page far past the end is an empty page, never a wrapped offset.
    const int64_t per_page = std::max<int64_t>(f.per_page, 1);
    // Page 3 of 20 gives 2 pages before it and offset 40; page 0 or 1 gives offset 0.
    const int64_t pages_before = std::max<int64_t>(f.page - 1, 0);
    // Dividing the limit first tests for overflow without multiplying, since signed overflow is
    // undefined in C++. per_page is at least 1 here, so the division cannot be by zero.
    const int64_t offset = pages_before > std::numeric_limits<int64_t>::max() / per_page
                               ? std::numeric_limits<int64_t>::max()
                               : pages_before * per_page;
    p.push_back(database::ToParam(per_page));
    p.push_back(database::ToParam(offset));
    return database::ScanAll<AdvanceRow>(pool_->Query(kAcctListAdvances, p));
  });
}

AdvanceRow AdvanceRepository::GetAdvance(int64_t id) {
  return Mapped([&] { return One<AdvanceRow>(pool_->Query(kAcctGetAdvance, id)); });
}

// The lock lasts until the transaction of db ends, so the balance check and the update must use
// the same handle.
AdvanceRow AdvanceRepository::LockAdvance(database::DBTX& db, int64_t id) {
  return Mapped([&] { return One<AdvanceRow>(db.Query(kAcctGetAdvanceForUpdate, id)); });
}

AdvanceRow AdvanceRepository::CreateAdvance(database::DBTX& db, const CreateAdvanceParams& p) {
  return Mapped([&] {
    // Arguments follow $1 to $10 in order; the date goes as text and is cast by the statement. The
    // returned row has empty party names.
    return One<AdvanceRow>(db.Query(kAcctCreateAdvance, p.advance_number, p.advance_type,
                                    p.customer_id, p.supplier_id, p.amount, p.status,
                                    timeutil::BusinessClock::FormatDate(p.advance_date), p.notes,
                                    p.journal_entry_id, p.created_by));
  });
}

void AdvanceRepository::SetAdvanceAmounts(database::DBTX& db, int64_t id,
                                          const decimal::Decimal& allocated,
                                          const decimal::Decimal& refunded,
                                          const std::string& status) {
  Mapped([&] { db.Exec(kAcctSetAdvanceAmounts, id, allocated, refunded, status); });
}

AdvanceTxnRow AdvanceRepository::CreateAdvanceTxn(database::DBTX& db,
                                                 const CreateAdvanceTxnParams& p) {
  return Mapped([&] {
    return One<AdvanceTxnRow>(db.Query(kAcctCreateAdvanceTxn, p.advance_id, p.txn_type, p.amount,
                                       p.reference, p.invoice_id, p.purchase_order_id,
                                       p.journal_entry_id, p.notes, p.created_by));
  });
}

// Runs on the pool, outside any caller's transaction, so movements not yet committed do not
// appear.
std::vector<AdvanceTxnRow> AdvanceRepository::ListAdvanceTxns(int64_t advance_id) {
  return Mapped([&] {
    return database::ScanAll<AdvanceTxnRow>(pool_->Query(kAcctListAdvanceTxns, advance_id));
  });
}

}  // namespace accounting

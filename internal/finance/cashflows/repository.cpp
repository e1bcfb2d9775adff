// The cash-flow book's statements. Writes pass their database errors through
// MapFinanceError, so the guard's refusals arrive as finance values.
#include "internal/auth/storequeries.hpp"
#include "internal/finance/cashflows/store.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/http.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

// Has to stay in step with CashflowRow, which these rows are scanned into. The date is cast to
// text to fit its string field, and the trailing space matters because FROM follows directly.
#define FINANCE_CASHFLOW_COLUMNS                                                            \
  "id, transaction_number, type, category, transaction_date::text AS transaction_date, "    \
  "amount, description, reference_type, reference_id, created_by, reversal_of, store_id "

// There are 21 columns but 20 parameters: now() fills attachment_uploaded_at, so store_id takes
// $20. The argument order in CreateCashflow must follow this numbering.
constexpr const char* kCreateCashflow =
    "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, "
    "description, reference_type, reference_id, created_by, reversal_of, account_id, "
    "counterpart_account_id, flow_type, payment_method, attachment_key, attachment_filename, "
    "attachment_content_type, attachment_size, attachment_uploaded_by, attachment_uploaded_at, "
    "store_id) VALUES ($1, $2, $3, $4::date, $5::numeric, $6, $7, $8, $9, $10, $11, $12, $13, "
    "$14, $15, $16, $17, $18, $19, now(), $20) RETURNING id";

// The scope test: no list reaches every entry; a list never reaches an entry
// without a store.
#define FINANCE_CASHFLOW_SCOPE(n) "($" n "::bigint[] IS NULL OR store_id = ANY ($" n "::bigint[]))"

constexpr const char* kGetCashflowByID =
    "SELECT " FINANCE_CASHFLOW_COLUMNS "FROM cashflows WHERE id = $1 AND " FINANCE_CASHFLOW_SCOPE(
        "2");

// Holds the row until the transaction ends. The scope test is part of the query, so an entry
// outside the caller's stores is neither returned nor locked.
constexpr const char* kGetCashflowByIDForUpdate =
    "SELECT " FINANCE_CASHFLOW_COLUMNS "FROM cashflows WHERE id = $1 AND " FINANCE_CASHFLOW_SCOPE(
        "2") " FOR UPDATE";

// The link runs from the reversal to its original, so the id asked about is the original's.
constexpr const char* kCashflowAlreadyReversed =
    "SELECT EXISTS (SELECT 1 FROM cashflows WHERE reversal_of = $1)";

// Changes only the five editable book fields; number, store, references and account stay. It
// filters on id alone, so the scope must already have been tested by LockCashflow on the same
// transaction.
constexpr const char* kUpdateCashflow =
    "UPDATE cashflows SET type = $2, category = $3, transaction_date = $4::date, "
    "amount = $5::numeric, description = $6, updated_at = now() WHERE id = $1 "
    "RETURNING " FINANCE_CASHFLOW_COLUMNS;

constexpr const char* kDeleteCashflow = "DELETE FROM cashflows WHERE id = $1";

// Shared by the list, count and summary statements, so rows, total and sums follow the same
// conditions; $1 to $5 must mean the same in all three. A null parameter switches its condition
// off. Both dates are inclusive: up to 2026-08-31 includes entries of the 31st.
#define FINANCE_CASHFLOW_FILTER                                                              \
  "WHERE ($1::text IS NULL OR type = $1) AND ($2::text IS NULL OR category = $2) "          \
  "AND ($3::date IS NULL OR transaction_date >= $3::date) "                                 \
  "AND ($4::date IS NULL OR transaction_date <= $4::date) AND " FINANCE_CASHFLOW_SCOPE("5")

// Sorting by the unique id gives a fixed order, without which LIMIT and OFFSET could repeat or
// miss entries between pages.
const std::string kListCashflows = std::string(database::kPlanEachCall) +
                                   "SELECT " FINANCE_CASHFLOW_COLUMNS
                                   "FROM cashflows " FINANCE_CASHFLOW_FILTER
                                   " ORDER BY id DESC LIMIT $6 OFFSET $7";

const std::string kCountCashflows = std::string(database::kPlanEachCall) +
                                    "SELECT count(*) FROM cashflows " FINANCE_CASHFLOW_FILTER;

// sum over no rows is NULL, so COALESCE turns it into 0. Reversals count like other entries: an
// income of 100 and its reversal add 100 to income and 100 to expense.
const std::string kSummarizeCashflows =
    std::string(database::kPlanEachCall) +
    "SELECT COALESCE(sum(amount) FILTER (WHERE type = 'income'), 0) AS income, "
    "COALESCE(sum(amount) FILTER (WHERE type = 'expense'), 0) AS expense "
    "FROM cashflows " FINANCE_CASHFLOW_FILTER;

// An absent query value arrives as empty text; sent as null it disables its condition instead of
// matching nothing.
std::optional<std::string> NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// No list and an empty list are opposites: nullopt becomes SQL NULL and reaches every entry, while
// an empty array matches no store and reaches none.
database::Param StoreList(const CashflowStoreIDs& stores) {
  if (!stores) return database::ToParam(std::nullopt);
  return database::ToParam(auth::BigintArrayParam(*stores));
}

// Fields outside the twelve columns, such as account_id or the attachment ones, stay null in the
// result even where the table holds a value.
Cashflow FromRow(const CashflowRow& r) {
  Cashflow c;
  c.id = r.id;
  c.transaction_number = r.transaction_number;
  c.type = r.type;
  c.category = r.category;
  c.transaction_date = r.transaction_date;
  c.amount = r.amount;
  c.description = r.description;
  c.reference_type = r.reference_type;
  c.reference_id = r.reference_id;
  c.created_by = r.created_by;
  c.reversal_of = r.reversal_of;
  c.store_id = r.store_id;
  return c;
}

// No row means ErrNotFound, whether the id does not exist or lies outside the scope, so callers
// cannot tell the two apart.
Cashflow OneRow(const database::Result& res) {
  auto row = database::ScanFirst<CashflowRow>(res);
  if (!row) throw errors::New(ErrNotFound);
  return FromRow(*row);
}

}  // namespace

CashflowRepository::CashflowRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

std::unique_ptr<database::Tx> CashflowRepository::Begin() { return pool_->Begin(); }

// Runs on the caller's transaction and returns the new id; committing is left to the caller. It
// counts on MapFinanceError throwing, since nothing is returned after the catch.
int64_t CashflowRepository::CreateCashflow(database::DBTX& db, const Cashflow& c) {
  try {
    return db
        .QueryRow(kCreateCashflow, c.transaction_number, c.type, c.category, c.transaction_date,
                  c.amount, c.description, c.reference_type, c.reference_id, c.created_by,
                  c.reversal_of, c.account_id, c.counterpart_account_id, c.flow_type,
                  c.payment_method, c.attachment_key, c.attachment_filename,
                  c.attachment_content_type, c.attachment_size, c.attachment_uploaded_by,
                  c.store_id)
        .Int64(0);
  } catch (const std::exception& e) {
    MapFinanceError(e);
  }
}

Cashflow CashflowRepository::CashflowByID(int64_t id, const CashflowStoreIDs& stores) {
  return OneRow(pool_->Query(kGetCashflowByID, id, StoreList(stores)));
}

Cashflow CashflowRepository::LockCashflow(database::DBTX& db, int64_t id,
                                          const CashflowStoreIDs& stores) {
  return OneRow(db.Query(kGetCashflowByIDForUpdate, id, StoreList(stores)));
}

bool CashflowRepository::CashflowAlreadyReversed(database::DBTX& db, int64_t id) {
  return db.QueryRow(kCashflowAlreadyReversed, id).Bool(0);
}

Cashflow CashflowRepository::UpdateCashflow(database::DBTX& db, int64_t id, const Cashflow& v) {
  try {
    return OneRow(db.Query(kUpdateCashflow, id, v.type, v.category, v.transaction_date, v.amount,
                           v.description));
  } catch (const errors::Error& e) {
    // OneRow raises ErrNotFound inside the try, so it is passed on unchanged here and only other
    // errors are mapped.
    if (errors::Is(e, ErrNotFound)) throw;
    MapFinanceError(e);
  }
}

void CashflowRepository::DeleteCashflow(database::DBTX& db, int64_t id) {
  int64_t n = 0;
  try {
    n = db.Exec(kDeleteCashflow, id);
  } catch (const std::exception& e) {
    MapFinanceError(e);
  }
  // Tested after the try block, so that ErrNotFound does not pass through MapFinanceError.
  if (n == 0) throw errors::New(ErrNotFound);
}

// Expects page and per_page already normalised, as CashflowService does; they go into LIMIT and
// OFFSET without a check here.
CashflowPage CashflowRepository::ListCashflows(const CashflowFilter& f) {
  const auto type = NullIfEmpty(f.type);
  const auto category = NullIfEmpty(f.category);
  const auto from = NullIfEmpty(f.date_from);
  const auto to = NullIfEmpty(f.date_to);
  const database::Param stores = StoreList(f.store_ids);
  CashflowPage page;
  auto sums = database::ScanFirst<CashflowSummary>(
      pool_->Query(kSummarizeCashflows, type, category, from, to, stores));
  if (sums) page.summary = *sums;
  page.total = pool_->QueryRow(kCountCashflows, type, category, from, to, stores).Int64(0);
  for (const CashflowRow& r : database::ScanAll<CashflowRow>(
           pool_->Query(kListCashflows, type, category, from, to, stores, f.per_page,
                        paging::Offset(f.page, f.per_page)))) {
    page.rows.push_back(FromRow(r));
  }
  return page;
}

}  // namespace finance

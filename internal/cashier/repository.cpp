/*
 * Holds the SQL for shifts, their drawer entries and closure records, and the sums over a shift's
 * sales. The statements are constants at the top; the methods bind their parameters and scan the
 * rows into the model's structs. Each data method runs on what On(db) gives for the caller's
 * handle, so several calls can share one transaction from Begin. Single-shift lookups that find no
 * row throw ErrNotFound, while sums without rows come out as zero. Status and permission rules are
 * left to the callers.
 */
#include <string_view>

#include "internal/auth/storequeries.hpp"
#include "internal/cashier/store.hpp"
#include "pkg/database/scan.hpp"

namespace cashier {
namespace {

// A macro, because the compiler joins adjacent string literals into one constant. The order is
// that of CashierShift's members. The list query spells the same columns out with its cs prefix,
// so a new column has to be added there too.
#define SHIFT_COLUMNS                                                                       \
  "id, shift_number, cashier_id, status, opened_at, opening_cash, closed_at, actual_cash, " \
  "variance, notes, register_id, store_id, created_at, updated_at"

// A new shift starts without a register; kSetShiftBinding is the statement that writes
// register_id.
constexpr std::string_view kCreateCashierShift =
    "INSERT INTO cashier_shifts (shift_number, cashier_id, status, opening_cash, notes, store_id) "
    "VALUES ($1, $2, 'open', $3::numeric, $4, $5) RETURNING " SHIFT_COLUMNS;

// Both columns are overwritten, so a null argument clears that binding and does not keep the old
// value.
constexpr std::string_view kSetShiftBinding =
    "UPDATE cashier_shifts SET register_id = $2, store_id = $3, updated_at = now() "
    "WHERE id = $1 RETURNING " SHIFT_COLUMNS;

constexpr std::string_view kGetCashierShiftByID =
    "SELECT " SHIFT_COLUMNS " FROM cashier_shifts WHERE id = $1";

// Waits while another transaction holds the row. Under PostgreSQL's default isolation it then
// returns the row as that transaction left it, which is how a waiting sale learns that the shift
// was closed.
constexpr std::string_view kGetCashierShiftByIDForUpdate =
    "SELECT " SHIFT_COLUMNS " FROM cashier_shifts WHERE id = $1 FOR UPDATE";

// Should a cashier have several open shifts, the one with the lowest id is taken, so repeated
// calls agree.
constexpr std::string_view kGetOpenShiftByCashier =
    "SELECT " SHIFT_COLUMNS
    " FROM cashier_shifts WHERE cashier_id = $1 AND status = 'open' "
    "ORDER BY id LIMIT 1";

// After a wait, PostgreSQL's default isolation tests the status again, so a shift closed in the
// meantime is not returned as open.
constexpr std::string_view kGetOpenShiftByCashierForUpdate =
    "SELECT " SHIFT_COLUMNS
    " FROM cashier_shifts WHERE cashier_id = $1 AND status = 'open' "
    "ORDER BY id LIMIT 1 FOR UPDATE";

// A cashier of 0 or less, an empty status and a null array each switch their condition off. An
// empty array does not: it matches nothing. With an array given, shifts without a store drop out
// too, since a null store_id equals no element. The list and the count share this text so that the
// total fits the pages.
#define LIST_FILTER                                \
  "WHERE ($1::bigint <= 0 OR cs.cashier_id = $1) " \
  "AND ($2::text = '' OR cs.status = $2) "         \
  "AND ($3::bigint[] IS NULL OR cs.store_id = ANY ($3::bigint[])) "

// Optional filters: planned for the values of each call.
constexpr std::string_view kListCashierShifts =
    "/* plan each call */ SELECT cs.id, cs.shift_number, cs.cashier_id, cs.status, cs.opened_at, "
    "cs.opening_cash, cs.closed_at, cs.actual_cash, cs.variance, cs.notes, cs.register_id, "
    "cs.store_id, cs.created_at, cs.updated_at, COALESCE(u.name, '') AS cashier_name "
    "FROM cashier_shifts cs LEFT JOIN users u ON u.id = cs.cashier_id " LIST_FILTER
    "ORDER BY cs.id DESC LIMIT $4 OFFSET $5";

constexpr std::string_view kCountCashierShifts =
    "/* plan each call */ SELECT count(*) FROM cashier_shifts cs " LIST_FILTER;

constexpr std::string_view kCreateDrawerEntry =
    "INSERT INTO cashier_drawer_entries (shift_id, type, amount, notes, created_by) "
    "VALUES ($1, $2, $3::numeric, $4, $5) "
    "RETURNING id, shift_id, type, amount, notes, created_by, created_at";

constexpr std::string_view kListDrawerEntries =
    "SELECT id, shift_id, type, amount, notes, created_by, created_at "
    "FROM cashier_drawer_entries WHERE shift_id = $1 ORDER BY id";

// A type without entries yields no row, so the totals must start at zero.
constexpr std::string_view kSumDrawerByShift =
    "SELECT type, sum(amount) AS total FROM cashier_drawer_entries WHERE shift_id = $1 "
    "GROUP BY type";

struct DrawerTypeTotal {
  std::string type;
  Decimal total;
};
BOOST_DESCRIBE_STRUCT(DrawerTypeTotal, (), (type, total))

constexpr std::string_view kSumDrawerByShifts =
    "SELECT shift_id, type, sum(amount) AS total FROM cashier_drawer_entries "
    "WHERE shift_id = ANY ($1::bigint[]) GROUP BY shift_id, type";

struct ShiftDrawerTypeTotal {
  int64_t shift_id = 0;
  std::string type;
  Decimal total;
};
BOOST_DESCRIBE_STRUCT(ShiftDrawerTypeTotal, (), (shift_id, type, total))

// The payments of a shift's sales: against an invoice (either kind's name)
// of one of the shift's orders.
#define SHIFT_PAYMENTS                                 \
  "SELECT COALESCE(sum(p.amount), 0) FROM payments p " \
  "JOIN invoices i ON i.id = p.payable_id "            \
  "JOIN sales_orders so ON so.id = i.sales_order_id "  \
  "WHERE so.shift_id = $1 "                            \
  "AND p.payable_type IN ('App\\Models\\Invoice', 'invoice') "

constexpr std::string_view kSumCashSalesByShift =
    SHIFT_PAYMENTS "AND so.status <> 'cancelled' AND p.payment_method IN ('cash', 'tunai')";

// Together with the cash query this splits the payments by method: cash 50, tunai 20 and card 30
// give 70 and 30. A null method lands in neither sum, because NOT IN is then null as well.
constexpr std::string_view kSumNonCashSalesByShift =
    SHIFT_PAYMENTS "AND so.status <> 'cancelled' AND p.payment_method NOT IN ('cash', 'tunai')";

// Only the positive payments of cancelled orders count, so a payment of 100 with a reversal of
// -100 gives 100, not 0.
constexpr std::string_view kSumVoidedCashByShift = SHIFT_PAYMENTS
    "AND so.status = 'cancelled' AND p.payment_method IN ('cash', 'tunai') AND p.amount > 0";

constexpr std::string_view kCountOrdersByShift =
    "SELECT count(*) FROM sales_orders WHERE shift_id = $1 AND status <> 'cancelled'";

// A null note keeps the stored one, a stored note that is null or empty is replaced, and otherwise
// the new note follows on a new line: "a" closed with "b" becomes "a", line break, "b". The row is
// matched by id alone, so the caller must have settled, under the row lock, that the shift is
// still open.
constexpr std::string_view kCloseShift =
    "UPDATE cashier_shifts SET status = 'closed', closed_at = now(), actual_cash = $2::numeric, "
    "variance = $3::numeric, updated_at = now(), "
    "notes = CASE WHEN $4::text IS NULL THEN notes "
    "WHEN COALESCE(notes, '') = '' THEN $4::text ELSE notes || E'\\n' || $4::text END "
    "WHERE id = $1";

constexpr std::string_view kRecordClosureAudit =
    "INSERT INTO cashier_shift_closures (shift_id, expected_cash, actual_cash, difference, "
    "actor_id, reason, override) VALUES ($1, $2::numeric, $3::numeric, $4::numeric, $5, $6, $7)";

// The alias gives the column the name of ClosureAudit's member, which differs from the column's
// own.
constexpr std::string_view kListClosureAudit =
    "SELECT expected_cash, actual_cash, difference, actor_id, reason, override AS override_flag, "
    "created_at FROM cashier_shift_closures WHERE shift_id = $1 ORDER BY id";

constexpr std::string_view kSetSalesOrderShift =
    "UPDATE sales_orders SET shift_id = $2, updated_at = now() WHERE id = $1";

#undef SHIFT_COLUMNS
#undef LIST_FILTER
#undef SHIFT_PAYMENTS

// Also serves the INSERT and UPDATE statements with RETURNING, so binding a shift id that does not
// exist ends in ErrNotFound.
CashierShift One(database::Result res) {
  auto row = database::ScanFirst<CashierShift>(res);
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

// Fills $1 to $3 in the order LIST_FILTER expects; the room for five lets ListShifts append limit
// and offset. The default Param stands for SQL null, no store scope, and must stay distinct from
// an empty array.
std::vector<database::Param> FilterArgs(const ListFilter& f) {
  std::vector<database::Param> args;
  args.reserve(5);
  args.push_back(database::ToParam(f.cashier_id));
  args.push_back(database::ToParam(f.status));
  args.push_back(f.store_ids ? database::ToParam(auth::BigintArrayParam(*f.store_ids))
                             : database::Param{});
  return args;
}

// A type other than these two is left out of both totals.
void AddTotal(DrawerTotals& t, const std::string& type, const Decimal& total) {
  if (type == kCashIn) t.cash_in += total;
  if (type == kCashOut) t.cash_out += total;
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::unique_ptr<Tx> Repository::Begin() { return pool_->Begin(); }

CashierShift Repository::CreateShift(database::DBTX* db, const CreateShiftParams& p) {
  return One(On(db).Query(kCreateCashierShift, p.shift_number, p.cashier_id, p.opening_cash,
                          p.notes, p.store_id));
}

CashierShift Repository::SetShiftBinding(database::DBTX* db, int64_t id,
                                         std::optional<int64_t> register_id,
                                         std::optional<int64_t> store_id) {
  return One(On(db).Query(kSetShiftBinding, id, register_id, store_id));
}

CashierShift Repository::GetShiftByID(database::DBTX* db, int64_t id) {
  return One(On(db).Query(kGetCashierShiftByID, id));
}

// The row lock lasts until the transaction ends, so db has to be the transaction that also does
// the work the lock protects.
CashierShift Repository::GetShiftByIDForUpdate(database::DBTX* db, int64_t id) {
  database::EnterLock(On(db));
  return One(On(db).Query(kGetCashierShiftByIDForUpdate, id));
}

CashierShift Repository::GetOpenShiftByCashier(database::DBTX* db, int64_t cashier_id) {
  return One(On(db).Query(kGetOpenShiftByCashier, cashier_id));
}

CashierShift Repository::GetOpenShiftByCashierForUpdate(database::DBTX* db, int64_t cashier_id) {
  database::EnterLock(On(db));
  return One(On(db).Query(kGetOpenShiftByCashierForUpdate, cashier_id));
}

std::vector<ListCashierShiftsRow> Repository::ListShifts(database::DBTX* db, const ListFilter& f) {
  // Limit and offset must follow in this order, as $4 and $5.
  auto args = FilterArgs(f);
  args.push_back(database::ToParam(f.limit));
  args.push_back(database::ToParam(f.offset));
  return database::ScanAll<ListCashierShiftsRow>(On(db).Query(kListCashierShifts, args));
}

// Ignores the filter's limit and offset, so it counts the matches of all pages.
int64_t Repository::CountShifts(database::DBTX* db, const ListFilter& f) {
  return On(db).QueryRow(kCountCashierShifts, FilterArgs(f)).Int64(0);
}

bool Repository::IsStoreActive(database::DBTX* db, int64_t store_id) {
  return auth::IsStoreActive(On(db), store_id);
}

bool Repository::IsUserInActiveStore(database::DBTX* db, int64_t user_id, int64_t store_id) {
  return auth::IsUserInActiveStore(On(db), user_id, store_id);
}

std::vector<int64_t> Repository::ActiveStoresForUser(database::DBTX* db, int64_t user_id) {
  return auth::StoresForUser(On(db), user_id);
}

DrawerEntry Repository::CreateDrawerEntry(database::DBTX* db, const CreateDrawerEntryParams& p) {
  return database::Scan<DrawerEntry>(
      On(db).QueryRow(kCreateDrawerEntry, p.shift_id, p.type, p.amount, p.notes, p.created_by));
}

std::vector<DrawerEntry> Repository::ListDrawerEntries(database::DBTX* db, int64_t shift_id) {
  return database::ScanAll<DrawerEntry>(On(db).Query(kListDrawerEntries, shift_id));
}

DrawerTotals Repository::SumDrawerByShift(database::DBTX* db, int64_t shift_id) {
  DrawerTotals t;
  for (const DrawerTypeTotal& row :
       database::ScanAll<DrawerTypeTotal>(On(db).Query(kSumDrawerByShift, shift_id))) {
    AddTotal(t, row.type, row.total);
  }
  return t;
}

// A shift without entries has no key in the map, so callers must read a missing key as zero
// totals. No ids means no query.
std::map<int64_t, DrawerTotals> Repository::SumDrawerByShifts(database::DBTX* db,
                                                              const std::vector<int64_t>& ids) {
  std::map<int64_t, DrawerTotals> out;
  if (ids.empty()) return out;
  for (const ShiftDrawerTypeTotal& row : database::ScanAll<ShiftDrawerTypeTotal>(
           On(db).Query(kSumDrawerByShifts, auth::BigintArrayParam(ids)))) {
    AddTotal(out[row.shift_id], row.type, row.total);
  }
  return out;
}

// The COALESCE guarantees one non-null value, and reading it as text keeps the amount exact, with
// no floating-point step.
Decimal Repository::SumCashSalesByShift(database::DBTX* db, int64_t shift_id) {
  return Decimal::Parse(On(db).QueryRow(kSumCashSalesByShift, shift_id).String(0));
}

Decimal Repository::SumNonCashSalesByShift(database::DBTX* db, int64_t shift_id) {
  return Decimal::Parse(On(db).QueryRow(kSumNonCashSalesByShift, shift_id).String(0));
}

Decimal Repository::SumVoidedCashByShift(database::DBTX* db, int64_t shift_id) {
  return Decimal::Parse(On(db).QueryRow(kSumVoidedCashByShift, shift_id).String(0));
}

int64_t Repository::CountOrdersByShift(database::DBTX* db, int64_t shift_id) {
  return On(db).QueryRow(kCountOrdersByShift, shift_id).Int64(0);
}

void Repository::CloseShift(database::DBTX* db, const CloseShiftParams& p) {
  // An empty note is sent as null, so that closing without one leaves the stored notes as they
  // are.
  const std::optional<std::string> notes =
      p.notes.empty() ? std::nullopt : std::optional<std::string>(p.notes);
  if (On(db).Exec(kCloseShift, p.id, p.actual_cash, p.variance, notes) == 0) {
    throw errors::Error(ErrNotFound);
  }
}

// The record's created_at is not written from the struct; the database fills it.
void Repository::RecordClosureAudit(database::DBTX* db, int64_t shift_id, const ClosureAudit& a) {
  On(db).Exec(kRecordClosureAudit, shift_id, a.expected_cash, a.actual_cash, a.difference,
              a.actor_id, a.reason, a.override_flag);
}

std::vector<ClosureAudit> Repository::ListClosureAudit(database::DBTX* db, int64_t shift_id) {
  return database::ScanAll<ClosureAudit>(On(db).Query(kListClosureAudit, shift_id));
}

void Repository::SetSalesOrderShift(database::DBTX* db, int64_t order_id, int64_t shift_id) {
  // No updated row means the order does not exist. A closed shift instead surfaces as a PostgreSQL
  // error from the database's guard.
  if (On(db).Exec(kSetSalesOrderShift, order_id, shift_id) == 0) {
    throw errors::Error(ErrNotFound);
  }
}

}  // namespace cashier

// The statements of sales vouchers.
#include <string>

#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace sales {
namespace {

// Holds the SQL for voucher rows and the repository methods that run it. The statements that
// return vouchers share one column list, so their rows scan into the same struct, and single-row
// results pass through one helper that turns an empty result into ErrNotFound. Methods taking a
// pointer hand it to OnOrPool, and the service passes null for reads outside a transaction. The
// locking reads take a reference instead, since their row lock is only useful inside the caller's
// transaction. Status rules are not checked here; the service does that before it writes.
#define VOUCHER_COLUMNS                                                                        \
  "id, voucher_number, type, description, voucher_date::text AS voucher_date, amount, "       \
  "status, created_by, expired_at::text AS expired_at, created_at, updated_at"

// RETURNING hands back the stored row, with the id and timestamps the insert does not supply, so
// no second read is needed.
constexpr std::string_view kCreateVoucher =
    "INSERT INTO sales_vouchers (voucher_number, type, description, voucher_date, amount, "
    "status, created_by, expired_at) VALUES ($1, $2, $3, $4::date, $5::numeric, $6, $7, "
    "$8::date) RETURNING " VOUCHER_COLUMNS;
constexpr std::string_view kVoucherByID =
    "SELECT " VOUCHER_COLUMNS " FROM sales_vouchers WHERE id = $1";
constexpr std::string_view kVoucherByNumber =
    "SELECT " VOUCHER_COLUMNS " FROM sales_vouchers WHERE voucher_number = $1";
// FOR UPDATE keeps the row locked until the transaction ends, so a second transaction asking for
// the same voucher this way waits and cannot act on a status about to change.
constexpr std::string_view kVoucherByIDForUpdate =
    "SELECT " VOUCHER_COLUMNS " FROM sales_vouchers WHERE id = $1 FOR UPDATE";
constexpr std::string_view kVoucherByNumberForUpdate =
    "SELECT " VOUCHER_COLUMNS " FROM sales_vouchers WHERE voucher_number = $1 FOR UPDATE";
// The WHERE clause tests the id only, not the old status, so the caller has to lock the row and
// check its status first.
constexpr std::string_view kUpdateVoucherStatus =
    "UPDATE sales_vouchers SET status = $2, updated_at = now() WHERE id = $1";

// Filters travel as parameters; an empty one matches every row. The number
// filter is a pattern between two wildcards, its own wildcards included.
#define VOUCHER_FILTER                                                                       \
  " WHERE ($1 = '' OR status = $1) AND ($2 = '' OR type = $2) "                             \
  "AND ($3 = '' OR voucher_number ILIKE '%' || $3 || '%')"
// The shared filter takes $1 to $3, which leaves $4 and $5 for paging. Ordering by the id keeps
// rows from shifting between pages while the data is unchanged.
constexpr std::string_view kListVouchers =
    "SELECT " VOUCHER_COLUMNS " FROM sales_vouchers" VOUCHER_FILTER
    " ORDER BY id DESC LIMIT $4 OFFSET $5";
constexpr std::string_view kCountVouchers =
    "SELECT count(*) FROM sales_vouchers" VOUCHER_FILTER;

SalesVoucher One(const database::Result& res) {
  std::optional<SalesVoucher> v = database::ScanFirst<SalesVoucher>(res);
  if (!v) throw errors::New(ErrNotFound);
  return std::move(*v);
}

}  // namespace

SalesVoucher Repository::CreateSalesVoucher(database::DBTX* db,
                                             const CreateSalesVoucherParams& p) {
  return One(OnOrPool(db).Query(kCreateVoucher, p.voucher_number, p.type, p.description,
                                p.voucher_date, p.amount, p.status, p.created_by, p.expired_at));
}

SalesVoucher Repository::GetSalesVoucherByID(database::DBTX* db, int64_t id) {
  return One(OnOrPool(db).Query(kVoucherByID, id));
}

SalesVoucher Repository::GetSalesVoucherByNumber(database::DBTX* db, std::string_view number) {
  return One(OnOrPool(db).Query(kVoucherByNumber, number));
}

SalesVoucher Repository::GetSalesVoucherByIDForUpdate(database::DBTX& db, int64_t id) {
  database::EnterLock(db);
  return One(db.Query(kVoucherByIDForUpdate, id));
}

SalesVoucher Repository::GetSalesVoucherByNumberForUpdate(database::DBTX& db,
                                                          std::string_view number) {
  database::EnterLock(db);
  return One(db.Query(kVoucherByNumberForUpdate, number));
}

void Repository::UpdateSalesVoucherStatus(database::DBTX* db, int64_t id,
                                          std::string_view status) {
  // Zero affected rows means no voucher has this id. Writing the status a row already has still
  // counts as one row.
  if (OnOrPool(db).Exec(kUpdateVoucherStatus, id, status) == 0) throw errors::New(ErrNotFound);
}

std::vector<SalesVoucher> Repository::ListSalesVouchers(database::DBTX* db,
                                                        const SalesVoucherFilter& f) {
  // The offset skips the earlier pages: page 3 with 20 per page skips 40 rows. Page must be at
  // least 1, or the offset turns negative and the database refuses it.
  return database::ScanAll<SalesVoucher>(
      OnOrPool(db).Query(kListVouchers, f.status, f.type, f.number, f.per_page,
                         (f.page - 1) * f.per_page));
}

int64_t Repository::CountSalesVouchers(database::DBTX* db, const SalesVoucherFilter& f) {
  return OnOrPool(db).QueryRow(kCountVouchers, f.status, f.type, f.number).Int64(0);
}

}  // namespace sales

// The payment-voucher statements. Statements are constants; values are always
// bound.
#include <limits>

#include "internal/finance/vouchers/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace finance {
namespace {

// Runs the SQL behind payment vouchers: inserting a header and its lines, setting the total,
// changing the status, and reading one voucher or a filtered page. Each method binds its arguments
// to one statement and scans the rows or returns a count. The header statements share one column
// list, so their rows have the same leading columns. No method begins or commits a transaction;
// whoever supplies the handle decides what succeeds or fails together.
#define PV_COLUMNS                                                                    \
  "pv.id, pv.voucher_number, pv.voucher_date, pv.account_id, pv.payee, "              \
  "pv.payment_method, pv.reference, pv.description, pv.total_amount, pv.status, "     \
  "pv.attachment_key, pv.created_by, pv.approved_by, pv.approved_at, pv.created_at, " \
  "pv.updated_at "

// The alias pv on the INSERT is what lets RETURNING use the pv-prefixed column list.
constexpr const char* kCreatePaymentVoucher =
    "INSERT INTO payment_vouchers AS pv (voucher_number, voucher_date, account_id, payee, "
    "payment_method, reference, description, total_amount, created_by, status) VALUES ($1, "
    "$2::date, $3, $4, $5, $6, $7, $8::numeric, $9, 'draft') RETURNING " PV_COLUMNS;

constexpr const char* kCreatePaymentVoucherLine =
    "INSERT INTO payment_voucher_lines (voucher_id, account_id, description, amount, reference) "
    "VALUES ($1, $2, $3, $4::numeric, $5) RETURNING id, voucher_id, account_id, description, "
    "amount, reference";

constexpr const char* kUpdateVoucherTotal =
    "UPDATE payment_vouchers SET total_amount = $2::numeric, updated_at = now() WHERE id = $1";

// The column list ends in a space, so FROM can follow it directly.
constexpr const char* kGetPaymentVoucher =
    "SELECT " PV_COLUMNS "FROM payment_vouchers pv WHERE pv.id = $1";

constexpr const char* kGetPaymentVoucherForUpdate =
    "SELECT " PV_COLUMNS "FROM payment_vouchers pv WHERE pv.id = $1 FOR UPDATE";

// A null $3 leaves approved_by as it was, and only 'posted' stamps approved_at, so a change to
// 'voided' with a null approver alters neither. The casts give $2, which is used twice, and the
// nullable $3 a definite type.
constexpr const char* kSetPVStatus =
    "UPDATE payment_vouchers SET status = $2::text, approved_by = COALESCE($3::bigint, "
    "approved_by), approved_at = CASE WHEN $2::text = 'posted' THEN now() ELSE approved_at END, "
    "updated_at = now() WHERE id = $1";

constexpr const char* kListPaymentVoucherLines =
    "SELECT l.id, l.voucher_id, l.account_id, a.code AS account_code, a.name AS account_name, "
    "l.description, l.amount, l.reference FROM payment_voucher_lines l JOIN accounts a ON a.id = "
    "l.account_id WHERE l.voucher_id = $1 ORDER BY l.id";

// An optional filter: planned for the values given.
#define PV_STATUS_FILTER "WHERE ($1::text IS NULL OR pv.status = $1::text) "

// LIMIT and OFFSET need the fixed order, or pages could repeat or skip rows. The count below has
// no join, so its total agrees with these rows only while each voucher's account_id has a row in
// cash_accounts.
const std::string kListPaymentVouchers =
    std::string(database::kPlanEachCall) +
    "SELECT " PV_COLUMNS
    ", ca.name AS account_name FROM payment_vouchers pv JOIN cash_accounts "
    "ca ON ca.id = pv.account_id " PV_STATUS_FILTER
    "ORDER BY pv.id DESC LIMIT $2::int4 OFFSET $3::int4";

const std::string kCountPaymentVouchers =
    std::string(database::kPlanEachCall) +
    "SELECT count(*) FROM payment_vouchers pv " PV_STATUS_FILTER;

}  // namespace

PaymentVoucher VoucherQueries::CreatePaymentVoucher(const NewVoucher& v) {
  // A successful one-row INSERT with RETURNING yields one row, so the optional is dereferenced
  // without a check.
  return *database::ScanFirst<PaymentVoucher>(
      db_.Query(kCreatePaymentVoucher, v.voucher_number, v.voucher_date, v.account_id, v.payee,
                v.payment_method, v.reference, v.description, v.total_amount, v.created_by));
}

PaymentVoucherLine VoucherQueries::CreatePaymentVoucherLine(int64_t voucher_id,
                                                            const PVLineInput& line) {
  return *database::ScanFirst<PaymentVoucherLine>(db_.Query(kCreatePaymentVoucherLine, voucher_id,
                                                            line.account_id, line.description,
                                                            line.amount, line.reference));
}

int64_t VoucherQueries::ExecUpdateVoucherTotal(int64_t id, const decimal::Decimal& total) {
  return db_.Exec(kUpdateVoucherTotal, id, total);
}

std::optional<PaymentVoucher> VoucherQueries::GetPaymentVoucher(int64_t id) {
  return database::ScanFirst<PaymentVoucher>(db_.Query(kGetPaymentVoucher, id));
}

// Call this on a transaction handle. Run directly on the pool, the statement would be its own
// transaction and the row lock would be gone before the caller could act on the status.
std::optional<PaymentVoucher> VoucherQueries::GetPaymentVoucherForUpdate(int64_t id) {
  database::EnterLock(db_);
  return database::ScanFirst<PaymentVoucher>(db_.Query(kGetPaymentVoucherForUpdate, id));
}

int64_t VoucherQueries::ExecSetPVStatus(int64_t id, std::string_view status,
                                        std::optional<int64_t> approved_by) {
  return db_.Exec(kSetPVStatus, id, status, approved_by);
}

std::vector<ListPaymentVoucherLinesRow> VoucherQueries::ListPaymentVoucherLines(
    int64_t voucher_id) {
  return database::ScanAll<ListPaymentVoucherLinesRow>(
      db_.Query(kListPaymentVoucherLines, voucher_id));
}

std::vector<ListPaymentVouchersRow> VoucherQueries::ListPaymentVouchers(
    const std::optional<std::string>& status, int32_t limit, int32_t offset) {
  return database::ScanAll<ListPaymentVouchersRow>(
      db_.Query(kListPaymentVouchers, status, limit, offset));
}

int64_t VoucherQueries::CountPaymentVouchers(const std::optional<std::string>& status) {
  return db_.QueryRow(kCountPaymentVouchers, status).Int64(0);
}

}  // namespace finance

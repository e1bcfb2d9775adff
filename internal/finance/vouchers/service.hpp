#pragma once
// Payment vouchers: one disbursement from one cash account, allocated over
// lines booked against the chart of accounts. A voucher is created as a draft
// with all its lines, then posted, then possibly voided; nothing else changes
// it and nothing deletes it. No cash-flow entry and no journal is written.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace finance {

// The sixteen columns of payment_vouchers.
struct PaymentVoucher {
  int64_t id = 0;
  std::string voucher_number;
  date::year_month_day voucher_date{};
  int64_t account_id = 0;
  std::string payee;
  std::string payment_method;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  decimal::Decimal total_amount;
  std::string status;
  std::optional<std::string> attachment_key;
  std::optional<int64_t> created_by;
  std::optional<int64_t> approved_by;
  std::optional<timeutil::TimePoint> approved_at;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(PaymentVoucher, (),
                      (id, voucher_number, voucher_date, account_id, payee, payment_method,
                       reference, description, total_amount, status, attachment_key, created_by,
                       approved_by, approved_at, created_at, updated_at))

// A listed voucher with the name of its cash account.
struct ListPaymentVouchersRow : PaymentVoucher {
  std::string account_name;
};
BOOST_DESCRIBE_STRUCT(ListPaymentVouchersRow, (PaymentVoucher), (account_name))

// A voucher line with the code and name of its chart account.
struct ListPaymentVoucherLinesRow {
  int64_t id = 0;
  int64_t voucher_id = 0;
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::optional<std::string> description;
  decimal::Decimal amount;
  std::optional<std::string> reference;
};
BOOST_DESCRIBE_STRUCT(ListPaymentVoucherLinesRow, (),
                      (id, voucher_id, account_id, account_code, account_name, description, amount,
                       reference))

// A stored line as its insert returns it; the amount is the rounded one.
struct PaymentVoucherLine {
  int64_t id = 0;
  int64_t voucher_id = 0;
  int64_t account_id = 0;
  std::optional<std::string> description;
  decimal::Decimal amount;
  std::optional<std::string> reference;
};
BOOST_DESCRIBE_STRUCT(PaymentVoucherLine, (),
                      (id, voucher_id, account_id, description, amount, reference))

// One allocation line of POST /payment-vouchers. An absent or null text
// stores null, an empty one the empty text.
struct PVLineInput {
  int64_t account_id = 0;  // the chart account
  std::optional<std::string> description;
  decimal::Decimal amount;
  std::optional<std::string> reference;
};
BOOST_DESCRIBE_STRUCT(PVLineInput, (), (account_id, description, amount, reference))
constexpr auto JSONRules(const PVLineInput*) {
  return std::array{jsonx::FreeText("description"), jsonx::Money("amount")};
}

// The body of POST /payment-vouchers.
struct PaymentVoucherInput {
  std::string voucher_date;  // YYYY-MM-DD
  int64_t account_id = 0;    // the cash account
  std::string payee;
  std::string payment_method;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  std::vector<PVLineInput> lines;
};
BOOST_DESCRIBE_STRUCT(PaymentVoucherInput, (),
                      (voucher_date, account_id, payee, payment_method, reference, description,
                       lines))
constexpr auto JSONRules(const PaymentVoucherInput*) {
  return std::array{jsonx::FreeText("description")};
}

// The answer of a creation; the total with exactly two places.
struct CreatedPaymentVoucher {
  int64_t id = 0;
  std::string voucher_number;
  std::string total_amount;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(CreatedPaymentVoucher, (), (id, voucher_number, total_amount, status))

// The answer of posting or voiding.
struct PaymentVoucherStatus {
  int64_t id = 0;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(PaymentVoucherStatus, (), (id, status))

// The answer of a single read.
struct PaymentVoucherDetail {
  PaymentVoucher voucher;
  std::vector<ListPaymentVoucherLinesRow> lines;
};
BOOST_DESCRIBE_STRUCT(PaymentVoucherDetail, (), (voucher, lines))

// A page of the list; items null when the page is empty. Paging lives here,
// not in the envelope.
struct PaymentVoucherPage {
  std::optional<std::vector<ListPaymentVouchersRow>> items;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};
BOOST_DESCRIBE_STRUCT(PaymentVoucherPage, (), (items, total, page, per_page))

// The named voucher statements over one handle (the pool or a transaction).
class VoucherQueries {
 public:
  explicit VoucherQueries(database::DBTX& db) : db_(db) {}

  struct NewVoucher {
    std::string voucher_number;
    std::string voucher_date;  // YYYY-MM-DD, already checked
    int64_t account_id = 0;
    std::string payee;
    std::string payment_method;
    std::optional<std::string> reference;
    std::optional<std::string> description;
    decimal::Decimal total_amount;
    std::optional<int64_t> created_by;
  };
  // Inserts a draft; the whole row.
  PaymentVoucher CreatePaymentVoucher(const NewVoucher& v);
  // The whole line as stored (the amount rounded to two places).
  PaymentVoucherLine CreatePaymentVoucherLine(int64_t voucher_id, const PVLineInput& line);
  // Sets the total and updated_at; rows affected.
  int64_t ExecUpdateVoucherTotal(int64_t id, const decimal::Decimal& total);
  // nullopt when there is no such voucher.
  std::optional<PaymentVoucher> GetPaymentVoucher(int64_t id);
  // The same, holding the row locked until the transaction ends.
  std::optional<PaymentVoucher> GetPaymentVoucherForUpdate(int64_t id);
  // Sets the status and updated_at; approved_by only when given, approved_at
  // only when the new status is posted. Rows affected.
  int64_t ExecSetPVStatus(int64_t id, std::string_view status, std::optional<int64_t> approved_by);
  // In line-id order, which is the order sent.
  std::vector<ListPaymentVoucherLinesRow> ListPaymentVoucherLines(int64_t voucher_id);
  // Newest first; status nullopt lists every status.
  std::vector<ListPaymentVouchersRow> ListPaymentVouchers(const std::optional<std::string>& status,
                                                          int32_t limit, int32_t offset);
  int64_t CountPaymentVouchers(const std::optional<std::string>& status);

 private:
  database::DBTX& db_;
};

// The voucher number "VPC-<YYYYMM>-<counter, at least four digits>", by the
// month of the voucher date.
std::string VoucherNumber(date::year_month_day voucher_date, int64_t counter);

// The list's limit and offset in the query's 32-bit range: a page size beyond
// it reads the largest 32-bit value; an offset beyond it has no rows (nullopt).
struct VoucherWindow {
  int32_t limit = 0;
  std::optional<int32_t> offset;
};
VoucherWindow VoucherListWindow(int64_t page, int64_t per_page);

// The voucher rules. Each throws the finance error values (a refused input,
// ErrNotFound, a refused transition) or the database's error.
// Creates a draft with its lines in one transaction; a failure leaves
// nothing, the drawn number included.
CreatedPaymentVoucher CreateVoucher(database::Pool& pool, const PaymentVoucherInput& in,
                                    std::optional<int64_t> user_id);
// draft -> posted, recording the approver and the time.
PaymentVoucherStatus PostVoucher(database::Pool& pool, int64_t id, std::optional<int64_t> user_id);
// posted -> voided, keeping the approval.
PaymentVoucherStatus VoidVoucher(database::Pool& pool, int64_t id);
PaymentVoucherDetail ReadVoucher(database::DBTX& db, int64_t id);
// page and per_page as already read (both at least 1).
PaymentVoucherPage ListVouchers(database::DBTX& db, int64_t page, int64_t per_page,
                                const std::string& status);

}  // namespace finance

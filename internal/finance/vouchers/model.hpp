#pragma once
// Payment vouchers: one disbursement from one cash account, allocated over
// lines booked against the chart of accounts. The records, request bodies
// and answers.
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

}  // namespace finance

#pragma once
// The payment-voucher statements over one handle (the pool or a transaction).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/finance/vouchers/model.hpp"

namespace database {
class DBTX;
}

namespace finance {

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

}  // namespace finance

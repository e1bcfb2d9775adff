#pragma once
// The receivables' records: an invoice still owed or settled with its
// customer, order, sales person and store, and a page of them.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace finance {

// One receivable: an invoice still owed or settled, with its customer, order,
// sales person and store, and whether it is overdue.
struct ReceivableRow {
  int64_t invoice_id = 0;
  std::string invoice_number;
  int64_t customer_id = 0;
  std::string customer_name;
  std::optional<std::string> customer_phone;
  std::string customer_address;
  std::string invoice_date;  // YYYY-MM-DD
  std::string due_date;      // YYYY-MM-DD
  std::string status;
  std::string so_number;
  std::optional<int32_t> payment_terms;
  std::optional<std::string> sales_name;
  std::optional<int64_t> store_id;
  std::string store_name;
  std::string order_type;
  decimal::Decimal total_amount;
  decimal::Decimal paid_amount;
  decimal::Decimal remaining_amount;
  // Worked out after the read.
  bool overdue = false;
  int64_t overdue_days = 0;
};
BOOST_DESCRIBE_STRUCT(ReceivableRow, (),
                      (invoice_id, invoice_number, customer_id, customer_name, customer_phone,
                       customer_address, invoice_date, due_date, status, so_number, payment_terms,
                       sales_name, store_id, store_name, order_type, total_amount, paid_amount,
                       remaining_amount, overdue, overdue_days))
constexpr auto JSONRules(const ReceivableRow*) {
  return std::array{jsonx::OmitEmpty("store_id"), jsonx::OmitEmpty("store_name"),
                    jsonx::OmitEmpty("order_type")};
}
constexpr auto ComputedMembers(const ReceivableRow*) {
  return std::array<std::string_view, 2>{"overdue", "overdue_days"};
}

struct ReceivablePage {
  std::vector<ReceivableRow> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
  decimal::Decimal total_remaining;  // over every matching invoice
};

}  // namespace finance

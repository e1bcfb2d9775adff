#pragma once
// The records of the cash and bank accounts, the chart list and the balances,
// answered by finance::Hardening.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {

// A created cash account, the whole row.
struct CashAccount {
  int64_t id = 0;
  std::string name;
  std::string account_type;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account_number;
  bool is_active = true;
  std::optional<int64_t> created_by;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CashAccount, (),
                      (id, name, account_type, bank_name, bank_account_number, is_active,
                       created_by, created_at, updated_at))

struct ListCashAccountsRow {
  int64_t id = 0;
  std::string name;
  std::string account_type;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account_number;
  bool is_active = true;
};
BOOST_DESCRIBE_STRUCT(ListCashAccountsRow, (),
                      (id, name, account_type, bank_name, bank_account_number, is_active))

// A row of the chart of accounts as the plain list shows it.
struct ListAccountsRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string type;
  bool is_active = true;
};
BOOST_DESCRIBE_STRUCT(ListAccountsRow, (), (id, code, name, type, is_active))

// POST /cash-accounts. A null name or type reads as empty and is refused by
// the rule, not by the decoder.
struct CashAccountInput {
  std::optional<std::string> name;
  std::optional<std::string> account_type;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account_number;
};
BOOST_DESCRIBE_STRUCT(CashAccountInput, (), (name, account_type, bank_name, bank_account_number))

// The four sums of the cash position.
struct AccountMovementTotalsRow {
  decimal::Decimal opening_in;
  decimal::Decimal opening_out;
  decimal::Decimal period_in;
  decimal::Decimal period_out;
};
BOOST_DESCRIBE_STRUCT(AccountMovementTotalsRow, (),
                      (opening_in, opening_out, period_in, period_out))

// All-time debit and credit of one chart code over posted and reversed journals.
struct AccountBalancesByCodeRow {
  std::string code;
  std::string name;
  decimal::Decimal debit;
  decimal::Decimal credit;
};
BOOST_DESCRIBE_STRUCT(AccountBalancesByCodeRow, (), (code, name, debit, credit))

// GET /cashflow-balances: every figure as text with two places.
struct CashPosition {
  std::string account_id;
  std::string date_from;
  std::string date_to;
  std::string opening;
  std::string cash_in;
  std::string cash_out;
  std::string current;
};
BOOST_DESCRIBE_STRUCT(CashPosition, (),
                      (account_id, date_from, date_to, opening, cash_in, cash_out, current))

struct AccountBalance {
  std::string code;
  std::string name;
  std::string debit;
  std::string credit;
  std::string balance;
};
BOOST_DESCRIBE_STRUCT(AccountBalance, (), (code, name, debit, credit, balance))

}  // namespace finance

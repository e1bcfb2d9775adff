#pragma once
// The records of the financial statements and the rules of the cash-flow
// statement's sections.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reports/model.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace reports {

// One month, type and category of the year's money movements.
struct CashflowBreakdownRow {
  std::string Month;  // YYYY-MM
  std::string Type;   // income or expense
  std::string Category;
  Decimal Total;
};
BOOST_DESCRIBE_STRUCT(CashflowBreakdownRow, (), (Month, Type, Category, Total))

struct BalanceSheetSnapshotRow {
  Decimal cash;
  Decimal inventory;
};
BOOST_DESCRIBE_STRUCT(BalanceSheetSnapshotRow, (), (cash, inventory))

// A money movement on a cash account; amount is never negative, credit_sign
// +1 for money in and -1 for money out. Counterpart texts are empty when the
// movement has none.
struct CashflowStatementMovementsRow {
  std::string tx_date;  // YYYY-MM-DD
  std::string journal_number;
  std::string cash_code;
  std::string cash_name;
  Decimal amount;
  std::string counterpart_code;
  std::string counterpart_name;
  int64_t credit_sign = 1;
};
BOOST_DESCRIBE_STRUCT(CashflowStatementMovementsRow, (),
                      (tx_date, journal_number, cash_code, cash_name, amount, counterpart_code,
                       counterpart_name, credit_sign))

struct CashflowStatementItem {
  std::string journal_number;
  std::string tx_date;
  std::string cash_account;
  std::string cash_account_name;
  std::string counterpart_code;
  std::string counterpart_name;
  std::string description;
  Decimal amount;  // positive in, negative out
};
BOOST_DESCRIBE_STRUCT(CashflowStatementItem, (),
                      (journal_number, tx_date, cash_account, cash_account_name, counterpart_code,
                       counterpart_name, description, amount))

// The items travel as their JSON array text: a year can hold millions of
// them, and the text is all the answer needs.
struct CashflowStatementSection {
  std::string section;
  jsonx::RawJSON items{"[]"};
  Decimal inflow;
  Decimal outflow;  // positive
  Decimal net;
};
BOOST_DESCRIBE_STRUCT(CashflowStatementSection, (), (section, items, inflow, outflow, net))

struct CashflowStatement {
  int64_t year = 0;
  std::string period_from;
  std::string period_to;
  int64_t journal_count = 0;
  std::vector<std::string> cash_accounts;
  CashflowStatementSection operating;
  CashflowStatementSection investing;
  CashflowStatementSection financing;
  Decimal net_cash_flow;
  Decimal beginning_cash;
  Decimal ending_cash;
};
BOOST_DESCRIBE_STRUCT(CashflowStatement, (),
                      (year, period_from, period_to, journal_count, cash_accounts, operating,
                       investing, financing, net_cash_flow, beginning_cash, ending_cash))

// Used when the chart of accounts has no active "1000." account.
inline const std::vector<std::string> kDefaultCashAccountCodes = {"1000.01.01", "1000.01.02",
                                                                  "1000.03.01", "1000.03.02"};

// The section a counterpart account code belongs to: "investing",
// "financing" or "operating".
std::string_view CashflowSectionOf(std::string_view counterpart_code);

// "counterpart — cash", or whichever of the two is present, else "Mutasi kas".
std::string CashflowItemDescription(std::string_view counterpart_name,
                                    std::string_view cash_name);

}  // namespace reports

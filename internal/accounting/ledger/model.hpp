/*
 * Holds plain value structs with no logic of their own. Flat row structs take what a statement
 * returns, while nested report structs own their accounts and entries by value, so copying a
 * report copies everything beneath it. Each struct except the filter is paired with a
 * Boost.Describe list that lets generic code walk its members by name. A member left out of its
 * list still compiles but stays invisible to that code.
 */
#pragma once
// Records of the general ledger and the trial balance: the filter, the two
// reports as the API shows them and the rows their statements read.
#include <boost/describe/class.hpp>
#include <date/date.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"

namespace accounting {

// The ledger's query string (never serialised). Texts are empty for none, the
// dates YYYY-MM-DD as sent; a store id of 0 or less is none. The service sets
// AllowedStoreIDs from a scoped caller's stores.
struct LedgerFilter {
  std::string DateFrom;
  std::string DateTo;
  std::string JournalType;
  std::string Status;
  std::string AccountCode;
  std::string AccountType;
  std::string Search;
  int64_t StoreID = 0;
  // An absent list and a present but empty one are different states. Test for presence before
  // size, or a caller scoped to no stores looks the same as one with no scope.
  std::optional<std::vector<int64_t>> AllowedStoreIDs;
};

struct LedgerEntry {
  int64_t id = 0;
  int64_t entry_id = 0;
  // The braces matter: a default-initialised year_month_day leaves its fields indeterminate, while
  // this form zeroes them. Month 0 and day 0 make ok() return false until a real date is assigned.
  date::year_month_day date{};
  std::string journal_number;
  std::string journal_type;
  std::string status;
  std::string reference;
  std::string description;
  decimal::Decimal debit;
  decimal::Decimal credit;
  decimal::Decimal balance;
};
// The empty parentheses mean no base classes. The names listed are the ones reflection reports, so
// renaming a member also changes what name-based code sees.
BOOST_DESCRIBE_STRUCT(LedgerEntry, (),
                      (id, entry_id, date, journal_number, journal_type, status, reference,
                       description, debit, credit, balance))

struct LedgerAccount {
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::string account_type;
  std::string normal_balance;
  decimal::Decimal opening_balance;
  decimal::Decimal ending_balance;
  std::vector<LedgerEntry> entries;
};
BOOST_DESCRIBE_STRUCT(LedgerAccount, (),
                      (account_id, account_code, account_name, account_type, normal_balance,
                       opening_balance, ending_balance, entries))

struct LedgerReport {
  // Text like the filter's bounds, not a calendar date, so an open bound can stay an empty string.
  std::string date_from;
  std::string date_to;
  std::vector<LedgerAccount> accounts;
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
};
BOOST_DESCRIBE_STRUCT(LedgerReport, (), (date_from, date_to, accounts, total_debit, total_credit))

struct TrialBalanceRow {
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::string account_type;
  std::string normal_balance;
  decimal::Decimal debit;
  decimal::Decimal credit;
};
BOOST_DESCRIBE_STRUCT(TrialBalanceRow, (),
                      (account_id, account_code, account_name, account_type, normal_balance,
                       debit, credit))

struct TrialBalance {
  std::string date_from;
  std::string date_to;
  std::vector<TrialBalanceRow> accounts;
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
};
BOOST_DESCRIBE_STRUCT(TrialBalance, (), (date_from, date_to, accounts, total_debit, total_credit))

// ---- rows of the statements ----

struct AcctLedgerLinesRow {
  int64_t id = 0;
  int64_t entry_id = 0;
  std::string status;
  date::year_month_day entry_date{};
  std::string journal_number;
  std::string journal_type;
  // The three optionals keep a null apart from an empty text. LedgerEntry has plain strings and a
  // single description, so filling one from this row means settling both.
  std::optional<std::string> reference;
  std::optional<std::string> journal_description;
  std::optional<std::string> line_description;
  decimal::Decimal debit;
  decimal::Decimal credit;
  // Account columns repeat on each line: three lines of one account are three rows with the same
  // account_id, but one LedgerAccount with three entries.
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::string account_type;
  std::string normal_balance;
};
BOOST_DESCRIBE_STRUCT(AcctLedgerLinesRow, (),
                      (id, entry_id, status, entry_date, journal_number, journal_type, reference,
                       journal_description, line_description, debit, credit, account_id,
                       account_code, account_name, account_type, normal_balance))

struct AcctLedgerOpeningRow {
  // The row carries the account's full identity, so an account with an opening balance but no
  // lines can still be described.
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::string account_type;
  std::string normal_balance;
  decimal::Decimal opening_balance;
};
BOOST_DESCRIBE_STRUCT(AcctLedgerOpeningRow, (),
                      (account_id, account_code, account_name, account_type, normal_balance,
                       opening_balance))

struct AcctTrialBalanceRow {
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::string account_type;
  std::string normal_balance;
  // A total for one account, unlike the member of the same name in TrialBalance, which sits at
  // report level.
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
};
BOOST_DESCRIBE_STRUCT(AcctTrialBalanceRow, (),
                      (account_id, account_code, account_name, account_type, normal_balance,
                       total_debit, total_credit))

}  // namespace accounting

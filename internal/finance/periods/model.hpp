#pragma once
// Accounting periods (one calendar month each): the records the /periods
// routes answer.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {

struct AccountingPeriodLog {
  int64_t id = 0;
  int16_t period_year = 0;
  int16_t period_month = 0;
  std::string action;
  int64_t actor_id = 0;
  std::string actor_name;
  std::optional<std::string> reason;
  std::optional<boost::json::value> snapshot;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(AccountingPeriodLog, (),
                      (id, period_year, period_month, action, actor_id, actor_name, reason,
                       snapshot, created_at))
constexpr auto JSONRules(const AccountingPeriodLog*) {
  return std::array{jsonx::OmitEmpty("actor_name"), jsonx::OmitEmpty("reason"),
                    jsonx::OmitEmpty("snapshot")};
}

// cashflow_in, cashflow_out and cashflow_count are always zero here: the
// month's cash-flow figures are read through the preview.
struct AccountingPeriod {
  int64_t id = 0;
  int16_t period_year = 0;
  int16_t period_month = 0;
  std::string status;
  std::optional<timeutil::TimePoint> locked_at;
  std::optional<int64_t> locked_by;
  std::optional<timeutil::TimePoint> reopened_at;
  std::optional<int64_t> reopened_by;
  std::optional<std::string> reopen_reason;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
  std::string start_date;
  std::string end_date;
  decimal::Decimal cashflow_in;
  decimal::Decimal cashflow_out;
  int64_t cashflow_count = 0;
  std::optional<boost::json::value> snapshot;
  std::vector<AccountingPeriodLog> history;
};
BOOST_DESCRIBE_STRUCT(AccountingPeriod, (),
                      (id, period_year, period_month, status, locked_at, locked_by, reopened_at,
                       reopened_by, reopen_reason, created_at, updated_at, start_date, end_date,
                       cashflow_in, cashflow_out, cashflow_count, snapshot, history))
constexpr auto JSONRules(const AccountingPeriod*) {
  return std::array{jsonx::OmitEmpty("locked_at"),     jsonx::OmitEmpty("locked_by"),
                    jsonx::OmitEmpty("reopened_at"),   jsonx::OmitEmpty("reopened_by"),
                    jsonx::OmitEmpty("reopen_reason"), jsonx::OmitEmpty("snapshot"),
                    jsonx::OmitEmpty("history")};
}

struct PeriodSummary {
  decimal::Decimal cashflow_in;
  decimal::Decimal cashflow_out;
  decimal::Decimal net_cashflow;
  int64_t cashflow_count = 0;
  int64_t sales_count = 0;
  decimal::Decimal sales_total;
  int64_t journal_count = 0;
  decimal::Decimal journal_debit;
  decimal::Decimal journal_credit;
  int64_t unposted_journals = 0;
  bool is_balanced = true;
};
BOOST_DESCRIBE_STRUCT(PeriodSummary, (),
                      (cashflow_in, cashflow_out, net_cashflow, cashflow_count, sales_count,
                       sales_total, journal_count, journal_debit, journal_credit,
                       unposted_journals, is_balanced))

struct PeriodValidationResult {
  bool can_close = false;
  std::optional<std::vector<std::string>> issues;  // null when there is none
  PeriodSummary summary;
};
BOOST_DESCRIBE_STRUCT(PeriodValidationResult, (), (can_close, issues, summary))

// A stored snapshot as an object with its keys in alphabetical order; none
// for an empty text or one that is not a JSON object.
std::optional<boost::json::value> ParseJSONMap(std::string_view text);
// First and last day of the month, YYYY-MM-DD.
std::string PeriodStartDate(int16_t year, int16_t month);
std::string PeriodEndDate(int16_t year, int16_t month);

}  // namespace finance

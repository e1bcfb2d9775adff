#pragma once
// What the features of accounting share: who asks, accounts, departments and
// journals as the API shows them and as requests bring them, the package
// tables that never change and the date checks.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>
#include <date/date.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {

// Who asks: the signed-in user (none for background work) with the token id,
// and the store scope (platform-wide by default). The journal role check reads
// the user's role; the store binding and the journal scope read the scope.
struct Context {
  std::shared_ptr<const auth::User> user;
  int64_t token_id = 0;
  auth::StoreScope scope;
};

// The context of a posting hook: a copy of the acting user whose role is
// "system" (every journal type allowed), same id, token and scope.
Context AsSystem(const Context& ctx);

// A validated YYYY-MM-DD text as a date.
date::year_month_day MustDate(std::string_view text);
// Each bound, when given, must be YYYY-MM-DD; their order is not checked.
void ValidateDateRange(std::string_view date_from, std::string_view date_to);

// An empty text as absent (a null column or parameter).
inline std::optional<std::string> TextOrNil(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// ---- package tables ----

// Journal type -> number prefix; a type is known exactly when it is a key.
const std::map<std::string, std::string, std::less<>>& JournalPrefixes();

// Whether a user of this role may use the journal type. Unknown roles get
// "general" only; the empty role and the system actor get every type.
bool RoleMayUseJournalType(std::string_view role, std::string_view journal_type);
// The role check of a requested type: ErrValidation "role %s tidak memiliki
// akses untuk journal_type %s" on refusal. No role given: nothing refused.
void ValidateRoleForJournalType(const std::optional<std::string>& role,
                                std::string_view journal_type);

// ---- chart of accounts and departments ----

struct Account {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string type;
  std::optional<int64_t> parent_id;
  std::string normal_balance;
  bool is_postable = false;
  bool is_placeholder = false;
  bool is_active = false;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Account, (),
                      (id, code, name, type, parent_id, normal_balance, is_postable,
                       is_placeholder, is_active, created_at, updated_at))

struct Department {
  int64_t id = 0;
  std::string code;
  std::string name;
  bool is_active = false;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Department, (), (id, code, name, is_active, created_at, updated_at))

// ---- journals ----

// A journal header row: the columns of journal_entries in table order.
struct JournalEntry {
  int64_t id = 0;
  std::string journal_number;
  std::string journal_type;
  date::year_month_day entry_date{};
  std::optional<std::string> reference;
  std::optional<std::string> description;
  std::string status;
  std::optional<int64_t> store_id;
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
  std::optional<int64_t> created_by;
  std::optional<int64_t> posted_by;
  std::optional<timeutil::TimePoint> posted_at;
  std::optional<timeutil::TimePoint> reversed_at;
  std::optional<int64_t> reversal_of;
  std::optional<int64_t> reversal_entry_id;
  std::optional<std::string> source_type;
  std::optional<int64_t> source_id;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(JournalEntry, (),
                      (id, journal_number, journal_type, entry_date, reference, description,
                       status, store_id, total_debit, total_credit, created_by, posted_by,
                       posted_at, reversed_at, reversal_of, reversal_entry_id, source_type,
                       source_id, created_at, updated_at))

struct JournalLine {
  int64_t id = 0;
  std::string account_code;
  std::string account_name;
  std::string department_code;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(JournalLine, (),
                      (id, account_code, account_name, department_code, debit, credit,
                       description))

struct Journal {
  int64_t id = 0;
  std::string journal_number;
  std::string journal_type;
  std::string entry_date;
  std::string reference;
  std::string description;
  std::string status;
  std::optional<int64_t> store_id;
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
  timeutil::TimePoint created_at{};
  std::optional<timeutil::TimePoint> posted_at;
  std::optional<timeutil::TimePoint> reversed_at;
  std::optional<int64_t> reversal_entry_id;
  std::string source_type;
  std::optional<int64_t> source_id;
  std::vector<JournalLine> lines;
};
BOOST_DESCRIBE_STRUCT(Journal, (),
                      (id, journal_number, journal_type, entry_date, reference, description,
                       status, store_id, total_debit, total_credit, created_at, posted_at,
                       reversed_at, reversal_entry_id, source_type, source_id, lines))
constexpr auto JSONRules(const Journal*) {
  return std::array{jsonx::OmitEmpty("source_type"), jsonx::OmitEmpty("source_id")};
}

// Both journals of a reversal pair point at each other.
Journal JournalFromRow(const JournalEntry& row, std::vector<JournalLine> lines);

// A line as callers build it: account and department by code (an empty
// department code means none), absent amounts 0, an empty description none.
struct JournalLineInput {
  std::string account_code;
  std::string department_code;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(JournalLineInput, (),
                      (account_code, department_code, debit, credit, description))
constexpr auto JSONRules(const JournalLineInput*) {
  return std::array{jsonx::Money("debit"), jsonx::Money("credit")};
}

// The body of journal create and update. An empty entry date means today,
// empty texts mean none.
struct JournalInput {
  std::string journal_type;
  std::string entry_date;
  std::string reference;
  std::string description;
  std::optional<int64_t> store_id;
  std::string source_type;
  std::optional<int64_t> source_id;
  std::vector<JournalLineInput> lines;
};

// The journal list filter; the service sets the two allowed lists from the
// caller's role and store scope (none: no restriction; empty: nothing).
struct JournalFilter {
  int64_t Page = 1;
  int64_t PerPage = 20;
  std::string JournalType;
  std::optional<std::vector<std::string>> AllowedJournalTypes;
  std::string Status;
  std::string Search;
  std::string DateFrom;
  std::string DateTo;
  int64_t StoreID = 0;
  std::optional<std::vector<int64_t>> AllowedStoreIDs;
};

// A stored line with the codes of its account and department.
struct JournalLineRow {
  int64_t id = 0;
  int64_t journal_entry_id = 0;
  int64_t account_id = 0;
  std::optional<int64_t> department_id;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::optional<std::string> description;
  std::string account_code;
  std::string account_name;
  std::optional<std::string> department_code;
};
BOOST_DESCRIBE_STRUCT(JournalLineRow, (),
                      (id, journal_entry_id, account_id, department_id, debit, credit,
                       description, account_code, account_name, department_code))

JournalLine LineFromRow(const JournalLineRow& row);

// A lenient id: numbers truncated toward zero, trimmed decimal text; "",
// "null", "undefined", unreadable text and every other JSON value give none.
std::optional<int64_t> ParseOptionalInt64(const boost::json::value& v);
// The body as a JournalInput; throws the shared decoder's type and shape
// errors for the other members (lines sent as text, for one).
JournalInput ReadJournalInput(const boost::json::value& body);

}  // namespace accounting

/*
 * Converts journals between request bodies, database rows and answers, and checks dates and which
 * role may use which journal type. A body is first read into a struct that leaves the two ids as
 * raw JSON; the ids are then parsed and the rest is moved into the JournalInput. In the other
 * direction, rows become journals and lines with absent texts as empty strings. Malformed dates
 * and refused roles throw, whereas an id that cannot be read becomes none. The tables shared by
 * the functions are constant.
 */
#include "internal/accounting/model.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "internal/accounting/errors.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// JournalInput as read from a body: the two ids are taken as any JSON value
// first, because clients send them as numbers, texts or placeholders.
struct JournalBody {
  std::string journal_type;
  std::string entry_date;
  std::string reference;
  std::string description;
  boost::json::value store_id;
  std::string source_type;
  boost::json::value source_id;
  std::vector<JournalLineInput> lines;
};
// Code that works through Boost.Describe sees only the members listed here, so a new field has to
// go into the struct, this list and ReadJournalInput.
BOOST_DESCRIBE_STRUCT(JournalBody, (),
                      (journal_type, entry_date, reference, description, store_id, source_type,
                       source_id, lines))

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<int64_t> ParseIntText(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  // Texts that stand for no value. "0" is not among them and reads as a real 0.
  if (s.empty() || s == "null" || s == "undefined") return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the trimmed text: " +42 " gives 42, while "42.0", "4 2" and values beyond
  // 64 bits give none.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// std::less<> lets these sets be searched with a string_view without building a string.
const std::set<std::string, std::less<>> kCashierTypes = {"cash_disbursement", "cash_receipt",
                                                          "general"};
const std::set<std::string, std::less<>> kSalesTypes = {"customer_deposit_receipt",
                                                        "customer_deposit_usage", "general"};

}  // namespace

Context AsSystem(const Context& ctx) {
  if (!ctx.user) return ctx;
  Context out = ctx;
  // Changes the role on a copy, because the user is shared and its other holders must keep seeing
  // the real role. The rest of the context is carried over as it was.
  auto copy = std::make_shared<auth::User>(*ctx.user);
  copy->role = "system";
  out.user = std::move(copy);
  return out;
}

// Meant for text expected to be valid: a bad date throws std::invalid_argument here, not the
// ErrDateFormat that ValidateDateRange reports.
date::year_month_day MustDate(std::string_view text) {
  auto d = timeutil::BusinessClock::ParseDate(text);
  if (!d) throw std::invalid_argument("not a YYYY-MM-DD date: " + std::string(text));
  return *d;
}

// An empty bound passes as open. Each bound is checked for its form alone; their order is not
// compared.
void ValidateDateRange(std::string_view date_from, std::string_view date_to) {
  if (!date_from.empty() && !timeutil::BusinessClock::ParseDate(date_from)) {
    throw Wrapf(ErrDateFormat, "date_from " + std::string(date_from));
  }
  if (!date_to.empty() && !timeutil::BusinessClock::ParseDate(date_to)) {
    throw Wrapf(ErrDateFormat, "date_to " + std::string(date_to));
  }
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::map<std::string, std::string, std::less<>>& JournalPrefixes() {
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"general", "JU"},
      {"cash_disbursement", "KK"},
      {"cash_receipt", "KM"},
      {"bank_disbursement", "BK"},
      {"bank_receipt", "BM"},
      {"customer_deposit_receipt", "DP"},
      {"customer_deposit_usage", "DK"},
  };
  return kTable;
}

bool RoleMayUseJournalType(std::string_view role, std::string_view journal_type) {
  if (role.empty() || role == "admin" || role == "owner" || role == "system" ||
      role == "finance" || role == "finance_head") {
    return true;
  }
  // A cashier may thus use cash_receipt but not bank_receipt.
  if (role == "cashier" || role == "store_manager") return kCashierTypes.contains(journal_type);
  if (role == "bm" || role == "gm" || role == "spv" || role == "sales") {
    return kSalesTypes.contains(journal_type);
  }
  // A role not named above is limited to general journals.
  return journal_type == "general";
}

void ValidateRoleForJournalType(const std::optional<std::string>& role,
                                std::string_view journal_type) {
  if (!role || RoleMayUseJournalType(*role, journal_type)) return;
  throw Wrapf(ErrValidation, "role " + *role + " tidak memiliki akses untuk journal_type " +
                                 std::string(journal_type));
}

Journal JournalFromRow(const JournalEntry& row, std::vector<JournalLine> lines) {
  Journal j;
  j.id = row.id;
  j.journal_number = row.journal_number;
  j.journal_type = row.journal_type;
  j.entry_date = timeutil::BusinessClock::FormatDate(row.entry_date);
  j.reference = row.reference.value_or("");
  j.description = row.description.value_or("");
  j.status = row.status;
  j.store_id = row.store_id;
  j.total_debit = row.total_debit;
  j.total_credit = row.total_credit;
  j.created_at = row.created_at;
  j.posted_at = row.posted_at;
  j.reversed_at = row.reversed_at;
  // One field serves both directions of the link; reversal_entry_id wins when both columns are
  // set.
  j.reversal_entry_id = row.reversal_entry_id ? row.reversal_entry_id : row.reversal_of;
  j.source_type = row.source_type.value_or("");
  j.source_id = row.source_id;
  j.lines = std::move(lines);
  return j;
}

JournalLine LineFromRow(const JournalLineRow& row) {
  JournalLine l;
  l.id = row.id;
  l.account_code = row.account_code;
  l.account_name = row.account_name;
  l.department_code = row.department_code.value_or("");
  l.debit = row.debit;
  l.credit = row.credit;
  l.description = row.description.value_or("");
  return l;
}

std::optional<int64_t> ParseOptionalInt64(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    // A larger value would turn negative in the cast below, so it reads as none.
    if (v.get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    // Drops the fraction towards zero: 12.9 gives 12 and -3.7 gives -3. The upper bound is
    // exclusive because 2^63 itself does not fit, and casting it would be undefined. The test is
    // written as a negation so that NaN, which fails every comparison, is caught too.
    double d = std::trunc(v.get_double());
    // Outside the 64-bit range (and NaN) reads as none.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) return ParseIntText(std::string_view(v.get_string()));
  // Null, booleans, arrays and objects carry no id.
  return std::nullopt;
}

JournalInput ReadJournalInput(const boost::json::value& body) {
  JournalBody b = jsonx::Read<JournalBody>(body);
  JournalInput in;
  in.journal_type = std::move(b.journal_type);
  in.entry_date = std::move(b.entry_date);
  in.reference = std::move(b.reference);
  in.description = std::move(b.description);
  // An unreadable id such as "abc" raises no error here; it passes on as none, just like null.
  in.store_id = ParseOptionalInt64(b.store_id);
  in.source_type = std::move(b.source_type);
  in.source_id = ParseOptionalInt64(b.source_id);
  in.lines = std::move(b.lines);
  return in;
}

}  // namespace accounting

/*
 * Turns raw request text into values the order statements can store, and draws document numbers.
 * Dates go through two steps: the Validate functions refuse bad text with a message, and
 * DatePtrOrNil then yields the stored form without ever complaining. Sort words are trimmed and
 * lower-cased first and become null when not recognised. Numbering joins the business clock to the
 * sequence port, so a number depends on the local day and on a counter kept per month.
 */
#include "internal/purchasing/rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "pkg/errors/errors.hpp"
#include "pkg/seq/seq.hpp"

namespace purchasing {
namespace {

std::string TrimLower(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  // Blank text has no first character to keep; without this return, substr would throw
  // out_of_range.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  // Both ends are inclusive, hence the + 1: for " asc" followed by a tab, b is 1 and e is 3,
  // giving three characters.
  std::string out(s.substr(b, e - b + 1));
  // tolower is undefined for negative values, so the bytes pass through unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Numbering::Numbering(Seq seq, timeutil::BusinessClock loc)
    : seq_(std::move(seq)), loc_(std::move(loc)) {}

date::year_month_day Numbering::Today() const { return loc_.LocalDate(loc_.Now()); }

std::string Numbering::Code(std::string_view key, std::string_view prefix) const {
  // Read once, so that the month of the counter and the printed day agree even when midnight
  // passes during the draw.
  const date::year_month_day today = Today();
  int64_t n = 0;
  try {
    // Drawn on the pool: the counter is kept whatever becomes of the document.
    n = seq_(key, seq::MonthStart(today), nullptr);
  } catch (const std::exception& e) {
    // The prefix tells which kind of document failed, as in "PO number sequence: ..." followed by
    // the cause.
    throw errors::Wrap(std::string(prefix) + " number sequence", e);
  }
  char buf[64];
  // Four digits is a minimum width, not a limit: counter 1 on 3 December 2026 gives 20261203-0001,
  // while 12345 keeps its five digits.
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%04lld", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()),
                static_cast<long long>(n));
  return std::string(prefix) + "-" + buf;
}

void ValidateDate(std::string_view field, std::string_view text) {
  if (!timeutil::BusinessClock::ParseDate(text)) {
    throw errors::Text(std::string(field) + " must be YYYY-MM-DD");
  }
}

void ValidateOptionalDate(std::string_view field, const std::optional<std::string>& text) {
  // An empty string counts as not given, the same as null.
  if (text && !text->empty()) ValidateDate(field, *text);
}

std::optional<std::string> DatePtrOrNil(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto d = timeutil::BusinessClock::ParseDate(*text);
  // Bad text becomes null silently, so it has to be validated beforehand or a mistyped date would
  // be stored as no date.
  if (!d) return std::nullopt;
  return timeutil::BusinessClock::FormatDate(*d);
}

std::optional<std::string> SortDirOrNil(std::string_view text) {
  std::string d = TrimLower(text);
  if (d == "asc" || d == "desc") return d;
  return std::nullopt;
}

std::optional<std::string> SortByOrNil(std::string_view text,
                                       const std::vector<std::string_view>& allowed) {
  std::string k = TrimLower(text);
  if (k.empty()) return std::nullopt;
  // The whole word must match, so nothing but a listed key reaches the caller.
  if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) return std::nullopt;
  return k;
}

// The update rewrites all these columns at once, so one left out here would be stored back as its
// default instead of keeping its value.
OrderParams RewriteParams(const PurchaseOrder& order) {
  OrderParams p;
  p.id = order.id;
  p.supplier_id = order.supplier_id;
  p.warehouse_id = order.warehouse_id;
  p.order_date = timeutil::BusinessClock::FormatDate(order.order_date);
  // An absent date stays unset and is written back as null.
  if (order.expected_date) {
    p.expected_date = timeutil::BusinessClock::FormatDate(*order.expected_date);
  }
  if (order.due_date) p.due_date = timeutil::BusinessClock::FormatDate(*order.due_date);
  p.subtotal = order.subtotal;
  p.tax_amount = order.tax_amount;
  p.discount_amount = order.discount_amount;
  p.total_amount = order.total_amount;
  p.paid_amount = order.paid_amount;
  p.remaining_amount = order.remaining_amount;
  p.notes = order.notes;
  return p;
}

}  // namespace purchasing

#pragma once
// The rules both flows share: the document-number port and the numbers drawn
// from it, the date and sort checks of their inputs, and an order's columns
// as a rewrite stores them back.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/purchasing/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace purchasing {

// The document-number port: the next counter of a key in a bucket day, on the
// given transaction, or on a statement of its own without one.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// Document numbers and the business day they are drawn on.
class Numbering {
 public:
  Numbering(Seq seq, timeutil::BusinessClock loc);

  // "<prefix>-<YYYYMMDD>-<counter, 4 digits at least>" with the counter of
  // the key in the current month, drawn on its own statement.
  std::string Code(std::string_view key, std::string_view prefix) const;
  // The business clock's today.
  date::year_month_day Today() const;

 private:
  Seq seq_;
  timeutil::BusinessClock loc_;
};

// "<field> must be YYYY-MM-DD" unless the text is a real calendar date in
// exactly that form.
void ValidateDate(std::string_view field, std::string_view text);
// The same for text that is present and not empty.
void ValidateOptionalDate(std::string_view field, const std::optional<std::string>& text);
// Null for absent or unreadable text, else the date as YYYY-MM-DD.
std::optional<std::string> DatePtrOrNil(const std::optional<std::string>& text);

// Trimmed and lower-cased; "asc" or "desc", else none.
std::optional<std::string> SortDirOrNil(std::string_view text);
// Trimmed and lower-cased; kept only when it is one of the allowed keys.
std::optional<std::string> SortByOrNil(std::string_view text,
                                       const std::vector<std::string_view>& allowed);

// The order's own columns as UpdatePurchaseOrder writes them back.
OrderParams RewriteParams(const PurchaseOrder& order);

}  // namespace purchasing

#pragma once
// CSV records for downloads: fields separated by commas, each record ended by
// a single line feed. A field is quoted when it holds a comma, a double quote
// or a line break, or begins with white space; quotes inside are doubled.
// The options add what the spreadsheet exports need on top of that; with the
// default options the bytes are the plain rule above.
#include <initializer_list>
#include <string>
#include <string_view>

namespace csv {

// The UTF-8 byte-order mark that lets spreadsheets read the file as UTF-8.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Options {
  // A field that is exactly a backslash and a dot is quoted too (a lone "\."
  // ends the data of PostgreSQL's COPY).
  bool quote_backslash_dot = false;
  // A text cell that a spreadsheet would run as a formula (first character
  // =, +, -, @, tab or carriage return) gets a leading apostrophe before it
  // is quoted by the usual rule. Numbers written through Number stay plain.
  bool guard_formulas = false;
};

// Whether an Accept header names text/csv exactly in one of its pieces.
bool WantsCSV(std::string_view accept);

// The options of the spreadsheet downloads: COPY's end marker quoted and
// formulas defused.
inline constexpr Options kSpreadsheet{.quote_backslash_dot = true, .guard_formulas = true};

// Whether the text begins with a Unicode white-space character.
bool BeginsWithSpace(std::string_view s);

// Whether a spreadsheet would read the cell as a formula.
bool LooksLikeFormula(std::string_view s);

// One field by the quoting rule; no formula guard.
void Field(std::string& out, std::string_view v, const Options& opts = {});

// One record of plain fields (no formula guard), ended by a line feed.
void Record(std::string& out, std::initializer_list<std::string_view> fields,
            const Options& opts = {});

// Writes one record field by field: Text for cells a person typed, Number for
// ids and amounts the server formatted itself.
class RecordWriter {
 public:
  RecordWriter(std::string& out, const Options& opts) : out_(out), opts_(opts) {}
  RecordWriter& Text(std::string_view v);
  RecordWriter& Number(std::string_view v);
  void End() { out_.push_back('\n'); }

 private:
  void Separate();
  std::string& out_;
  const Options& opts_;
  bool first_ = true;
};

}  // namespace csv

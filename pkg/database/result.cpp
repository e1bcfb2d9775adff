/*
 * Turns C++ values into the text PostgreSQL takes as parameters, and turns the text of result
 * cells back into typed values. Typed reads share one path: the optional getter checks range and
 * NULL, fetches the cell's text and parses it where needed, and the plain getter turns a missing
 * value into an ErrScan error. Result owns its PGresult and clears it, so views returned by Text,
 * ColumnName and CommandTag hold only while that result lives. A Row refers either to a Result
 * elsewhere or to the one inside itself, a difference its moves have to preserve.
 */
#include "pkg/database/result.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "pkg/database/pgerror.hpp"

namespace database {
namespace {

[[noreturn]] void ThrowScan(const Result& res, int col, std::string_view what,
                            std::string_view text) {
  std::string msg = "database: cannot scan column \"";
  msg += res.ColumnName(col);
  msg += "\" as ";
  msg += what;
  // A view without storage leaves the value out of the message; a cell that is merely empty still
  // prints as "".
  if (text.data() != nullptr) {
    msg += ": \"";
    msg += text;
    msg += '"';
  }
  throw errors::Error(&ErrScan, std::move(msg));
}

[[noreturn]] void ThrowNull(const Result& res, int col, std::string_view what) {
  std::string msg = "database: column \"";
  msg += res.ColumnName(col);
  msg += "\" is NULL, want ";
  msg += what;
  throw errors::Error(&ErrScan, std::move(msg));
}

// Turns a bad position into an exception. Without it libpq would pass the cell off as a NULL,
// since PQgetisnull answers 1 for a row or column out of range.
void CheckCell(const PGresult* res, int row, int col) {
  if (res == nullptr || row < 0 || col < 0 || row >= PQntuples(res) || col >= PQnfields(res)) {
    throw errors::Error(&ErrScan, "database: row " + std::to_string(row) + ", column " +
                                      std::to_string(col) + " out of range");
  }
}

// Accepts the text only when the number uses all of it and fits T: "12a" stops at the a, and
// "3000000000" overflows an int32_t, so both give nullopt. from_chars takes a leading minus but no
// plus sign or space.
template <class T>
std::optional<T> ParseInt(std::string_view text) {
  T v{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The server sends a boolean column as t or f; a boolean cast to text arrives as true or false.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  return std::nullopt;
}

std::optional<double> ParseDouble(std::string_view text) {
  // PostgreSQL writes "Infinity"/"-Infinity"/"NaN", which from_chars accepts.
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

Param ToParam(std::string_view v) { return Param{std::string(v)}; }
Param ToParam(const std::string& v) { return Param{v}; }
Param ToParam(std::string&& v) { return Param{std::move(v)}; }
// Without this overload a string literal would bind as a bool, because the built-in pointer to
// bool conversion beats the one to string_view.
Param ToParam(const char* v) {
  if (v == nullptr) return Param{};
  return Param{std::string(v)};
}
Param ToParam(bool v) { return Param{std::string(v ? "true" : "false")}; }
Param ToParam(std::nullopt_t) { return Param{}; }

Param ToParam(double v) {
  // to_chars has its own spellings (nan, inf), so the special values are written the way
  // PostgreSQL prints them.
  if (std::isnan(v)) return Param{std::string("NaN")};
  if (std::isinf(v)) return Param{std::string(v > 0 ? "Infinity" : "-Infinity")};
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the conversion cannot run out of room and ec needs no check.
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back
  return Param{std::string(buf, ptr)};
}

Param IntegerParam(int64_t v) {
  // Room for the 20 characters of -9223372036854775808, the longest int64_t.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return Param{std::string(buf, ptr)};
}

// Kept apart from the signed form so that values above 9223372036854775807 do not turn negative on
// the way to text.
Param IntegerParam(uint64_t v) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return Param{std::string(buf, ptr)};
}

// Frees the result held so far before taking the other's, which is left empty with shape 0. The
// self check matters: without it an object assigned to itself would clear its own result.
Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    if (res_ != nullptr) PQclear(res_);
    res_ = std::exchange(other.res_, nullptr);
    shape_ = std::exchange(other.shape_, 0);
  }
  return *this;
}

Result::~Result() {
  if (res_ != nullptr) PQclear(res_);
}

int Result::Rows() const noexcept { return res_ == nullptr ? 0 : PQntuples(res_); }
int Result::Columns() const noexcept { return res_ == nullptr ? 0 : PQnfields(res_); }

// libpq gives the count as text, "3" for the tag INSERT 0 3, and an empty string for commands that
// have none. Text that does not parse counts as 0, since a noexcept method cannot report it.
int64_t Result::RowsAffected() const noexcept {
  if (res_ == nullptr) return 0;
  const char* n = PQcmdTuples(res_);
  if (n == nullptr || *n == '\0') return 0;
  return ParseInt<int64_t>(n).value_or(0);
}

std::string_view Result::CommandTag() const noexcept {
  const char* tag = res_ == nullptr ? nullptr : PQcmdStatus(res_);
  return tag == nullptr ? std::string_view() : std::string_view(tag);
}

// An index out of range gives an empty name, not an error, so the throw helpers can call this
// while they build a message.
std::string_view Result::ColumnName(int col) const {
  const char* name = res_ == nullptr ? nullptr : PQfname(res_, col);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

// Compares names exactly, case included, from the left, so the first of two equal names wins.
// Getters called by name repeat this search for each cell; a loop over many rows does better to
// look the index up once.
int Result::ColumnIndex(std::string_view name) const {
  const int n = Columns();
  for (int i = 0; i < n; ++i) {
    if (name == PQfname(res_, i)) return i;
  }
  std::string msg = "database: no column \"";
  msg += name;
  msg += "\" in result";
  throw errors::Error(&ErrScan, std::move(msg));
}

// 0 is no valid type OID, so it can stand for an unknown column.
uint32_t Result::ColumnType(int col) const {
  if (res_ == nullptr || col < 0 || col >= PQnfields(res_)) return 0;
  return static_cast<uint32_t>(PQftype(res_, col));
}

bool Result::IsNull(int row, int col) const {
  CheckCell(res_, row, col);
  return PQgetisnull(res_, row, col) != 0;
}

// NULL and an empty string both come back as an empty view; only IsNull tells them apart.
std::string_view Result::Text(int row, int col) const {
  CheckCell(res_, row, col);
  return std::string_view(PQgetvalue(res_, row, col),
                          static_cast<size_t>(PQgetlength(res_, row, col)));
}

// IsNull comes first for its two effects: it throws for a position out of range, and it catches
// NULL before Text would show it as an empty string.
std::optional<std::string> Result::OptionalString(int row, int col) const {
  if (IsNull(row, col)) return std::nullopt;
  return std::string(Text(row, col));
}

std::optional<int64_t> Result::OptionalInt64(int row, int col) const {
  if (IsNull(row, col)) return std::nullopt;
  std::string_view text = Text(row, col);
  auto v = ParseInt<int64_t>(text);
  if (!v) ThrowScan(*this, col, "int64", text);
  return v;
}

// Goes by the value, not the column type: 42 from an int8 column reads well, while 3000000000
// throws ErrScan and is never cut down.
std::optional<int32_t> Result::OptionalInt32(int row, int col) const {
  if (IsNull(row, col)) return std::nullopt;
  std::string_view text = Text(row, col);
  auto v = ParseInt<int32_t>(text);
  if (!v) ThrowScan(*this, col, "int32", text);
  return v;
}

std::optional<bool> Result::OptionalBool(int row, int col) const {
  if (IsNull(row, col)) return std::nullopt;
  std::string_view text = Text(row, col);
  auto v = ParseBool(text);
  if (!v) ThrowScan(*this, col, "bool", text);
  return v;
}

std::optional<double> Result::OptionalDouble(int row, int col) const {
  if (IsNull(row, col)) return std::nullopt;
  std::string_view text = Text(row, col);
  auto v = ParseDouble(text);
  if (!v) ThrowScan(*this, col, "double", text);
  return v;
}

std::string Result::String(int row, int col) const {
  auto v = OptionalString(row, col);
  if (!v) ThrowNull(*this, col, "string");
  return std::move(*v);
}

int64_t Result::Int64(int row, int col) const {
  auto v = OptionalInt64(row, col);
  if (!v) ThrowNull(*this, col, "int64");
  return *v;
}

int32_t Result::Int32(int row, int col) const {
  auto v = OptionalInt32(row, col);
  if (!v) ThrowNull(*this, col, "int32");
  return *v;
}

bool Result::Bool(int row, int col) const {
  auto v = OptionalBool(row, col);
  if (!v) ThrowNull(*this, col, "bool");
  return *v;
}

double Result::Double(int row, int col) const {
  auto v = OptionalDouble(row, col);
  if (!v) ThrowNull(*this, col, "double");
  return *v;
}

// An owning row points at its own member, so the moved row must point at its own copy of that
// member; copying the pointer would leave it aimed at the emptied source. A view keeps its outside
// pointer.
Row::Row(Row&& other) noexcept
    : owned_(std::move(other.owned_)),
      res_(other.res_ == &other.owned_ ? &owned_ : other.res_),
      row_(other.row_) {}

Row& Row::operator=(Row&& other) noexcept {
  if (this != &other) {
    // Same rule as the move constructor. When a view is assigned over an owning row, the move of
    // the view's empty owned_ also frees the result held here.
    const bool owning = other.res_ == &other.owned_;
    owned_ = std::move(other.owned_);
    res_ = owning ? &owned_ : other.res_;
    row_ = other.row_;
  }
  return *this;
}

}  // namespace database

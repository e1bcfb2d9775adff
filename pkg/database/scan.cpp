/*
 * Fills the members of a record from one result row, driven by a table of member specs.
 * MatchColumns pairs members with columns by name and checks their types, then ReadRow uses that
 * pairing to parse each cell into the address given for its member. The pairing can be stored with
 * KeepColumns and fetched with KnownColumns, which keep it per thread under the result's shape and
 * the record's address, so rows of a known shape need no matching. Type or name mismatches,
 * unexpected NULLs and text that does not parse end in ErrScan.
 */
#include "pkg/database/scan.hpp"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "pkg/database/pgerror.hpp"

namespace database::scan {
namespace {

[[noreturn]] void Bad(std::string_view what, std::string_view text) {
  throw errors::Error(&ErrScan, "database: cannot scan value: bad " + std::string(what) + " \"" +
                                    std::string(text) + "\"");
}

// Reads exactly n digits at pos, with no sign or space allowed, and fails when the text is too
// short, so callers may pass a pos near or past the end. out is meaningful only when the answer is
// true.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Types the server names in results (pg_type.oid); user-defined types (enums)
// come after kFirstUserOid and read as text.
enum Oid : uint32_t {
  kBoolOid = 16,
  kNameOid = 19,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
  kOidOid = 26,
  kJsonOid = 114,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kUnknownOid = 705,
  kInetOid = 869,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kDateOid = 1082,
  kTimeOid = 1083,
  kTimestamptzOid = 1184,
  kNumericOid = 1700,
  kUuidOid = 2950,
  kJsonbOid = 3802,
  kFirstUserOid = 16384,
};

}  // namespace

// Allows a column only where its type suits the member as a whole: an int4 column may fill an
// int64 member, but an int8 column may not fill an int32 one, even if the values at hand are
// small. A wrong pairing thus shows on the first match, not on the first large value.
bool Fits(ColumnKind kind, uint32_t oid) {
  switch (kind) {
    case ColumnKind::kBool: return oid == kBoolOid;
    case ColumnKind::kInt16: return oid == kInt2Oid;
    case ColumnKind::kInt32: return oid == kInt2Oid || oid == kInt4Oid;
    case ColumnKind::kInt64:
      return oid == kInt2Oid || oid == kInt4Oid || oid == kInt8Oid || oid == kOidOid;
    case ColumnKind::kDouble:
      return oid == kFloat4Oid || oid == kFloat8Oid || oid == kInt2Oid || oid == kInt4Oid ||
             oid == kInt8Oid;
    // Statements that send a numeric as text (`price::text`) keep every digit
    // through any driver; the text is checked when the row is read.
    case ColumnKind::kNumeric:
      return oid == kNumericOid || oid == kInt2Oid || oid == kInt4Oid || oid == kInt8Oid ||
             oid == kTextOid;
    // An int8 column holds the time as a count of microseconds; ReadTime and Cell tell the two
    // forms apart by the column's OID.
    case ColumnKind::kTime: return oid == kTimestamptzOid || oid == kInt8Oid;
    case ColumnKind::kDate: return oid == kDateOid;
    case ColumnKind::kText:
      switch (oid) {
        case kTextOid:
        case kVarcharOid:
        case kBpcharOid:
        case kNameOid:
        case kUuidOid:
        case kJsonOid:
        case kJsonbOid:
        case kDateOid:
        case kTimeOid:
        case kInetOid:
        case kUnknownOid: return true;
        // Built-in types not listed are refused, so a numeric column needs a cast to text in the
        // statement before it can fill a text member.
        default: return oid >= kFirstUserOid;
      }
  }
  return false;
}

// An empty member name marks the opposite case, a column that no member claims, and is left out of
// the message.
void ThrowPlan(std::string_view record, std::string_view member, std::string_view column,
               std::string_view problem) {
  std::string msg = "database: record ";
  msg += record;
  if (!member.empty()) {
    msg += " member ";
    msg += member;
  }
  msg += ", column \"";
  msg += column;
  msg += "\": ";
  msg += problem;
  throw errors::Error(&ErrScan, std::move(msg));
}

void ThrowNull(std::string_view record, std::string_view member, std::string_view column) {
  ThrowPlan(record, member, column, "NULL in a member that is not optional");
}

decimal::Decimal ParseNumeric(std::string_view text) {
  auto d = decimal::Decimal::TryParse(text);
  if (!d) Bad("numeric", text);
  return *d;
}

date::year_month_day ParseDate(std::string_view text) {
  auto d = timeutil::BusinessClock::ParseDate(text);
  if (!d) Bad("date", text);
  return *d;
}

// Reads a date, a time, an optional fraction and a required offset, and returns the instant in
// UTC. For 2024-03-01 12:30:00.5+05:30 the fraction gives 500000 microseconds and the offset 19800
// seconds, so the result is 07:00:00.5 on the same day.
timeutil::TimePoint ParseTimestamp(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  // The size check stands before the first direct index, so s[4] to s[16] are in bounds; Digits
  // checks its own range. Years of more than four digits and the word infinity fail here.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != ' ' && s[10] != 'T') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    Bad("timestamp", s);
  }
  size_t pos = 19;
  int64_t micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the sixth are read past but dropped, not rounded: .1234567 gives 123456.
      if (digits < 6) {
        micros = micros * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) Bad("timestamp", s);
    // Scales a short fraction up to microseconds: .5 is read as 5 with one digit, and five more
    // steps make it 500000.
    for (; digits < 6; ++digits) micros *= 10;
  }
  int offset_seconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    // The sign covers the whole offset, minutes and seconds included: -03:30 is -(10800 + 1800) =
    // -12600 seconds.
    int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, pos + 1, 2, oh)) Bad("timestamp", s);
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, om)) Bad("timestamp", s);
      pos += 3;
      if (pos < s.size() && s[pos] == ':') {
        if (!Digits(s, pos + 1, 2, os)) Bad("timestamp", s);
        pos += 3;
      }
    }
    offset_seconds = sign * (oh * 3600 + om * 60 + os);
  } else {
    Bad("timestamp", s);
  }
  // Anything left over, such as a BC suffix, is refused, not ignored.
  if (pos != s.size()) Bad("timestamp", s);
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                           date::day(static_cast<unsigned>(d))};
  // Catches dates whose digits are well formed but that no calendar has, such as February 30.
  if (!ymd.ok()) Bad("timestamp", s);
  // Local time is UTC plus the offset, so the offset is taken away to get UTC.
  auto tp = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + microseconds(micros) -
            seconds(offset_seconds);
  return time_point_cast<timeutil::TimePoint::duration>(tp);
}

timeutil::TimePoint ReadTime(const Result& res, int row, int col) {
  if (res.ColumnType(col) == kInt8Oid) {
    return timeutil::TimePoint(std::chrono::microseconds(res.Int64(row, col)));
  }
  return ParseTimestamp(res.Text(row, col));
}

namespace {

// Columns matched on this thread, by shape and record; a slot another pair
// takes over is matched again when its pair comes back.
struct Known {
  uint64_t shape = 0;
  // Compared by address, not by content, so a caller has to pass the same pointer for the same
  // record each time to get a hit.
  const void* record = nullptr;
  std::vector<int> cols;
};
constexpr size_t kKnown = 256;
// Being per thread, the table needs no lock; each thread matches a pair for itself the first time
// it meets it.
thread_local std::array<Known, kKnown> known;

size_t KnownSlot(uint64_t shape, const void* record) {
  // The shift drops low address bits that alignment tends to make equal, and the multiplication
  // spreads the rest upward. The top 8 bits then give a slot from 0 to 255, which is why the
  // assertion ties this shift to a table of 256.
  const uint64_t h = (shape + (reinterpret_cast<uintptr_t>(record) >> 4)) * 0x9e3779b97f4a7c15ULL;
  static_assert(kKnown == 256);
  return static_cast<size_t>(h >> 56);
}

}  // namespace

// Null means the pair is not stored and the columns must be matched. Otherwise the pointer leads
// into the slot itself, so a later KeepColumns on this thread that lands on the same slot can
// overwrite or free what it points to.
const int* KnownColumns(uint64_t shape, const void* record) {
  const Known& k = known[KnownSlot(shape, record)];
  return k.shape == shape && k.record == record ? k.cols.data() : nullptr;
}

// Takes over the slot from whichever pair held it. There is no chaining: two pairs that share a
// slot push each other out, which costs a new match but never gives wrong columns, since the
// lookup compares both keys.
void KeepColumns(uint64_t shape, const void* record, const int* cols, size_t n) {
  Known& k = known[KnownSlot(shape, record)];
  k.cols.assign(cols, cols + n);
  k.shape = shape;
  k.record = record;
}

// Checks the pairing in both directions: each member that is not computed needs a column of its
// name and a fitting type, and each column needs a member. On success cols[i] is the column of
// specs[i]; any mismatch throws.
void MatchColumns(const Result& res, std::string_view record, const MemberSpec* specs, size_t n,
                  int* cols) {
  const PGresult* raw = res.Raw();
  const int ncols = raw == nullptr ? 0 : PQnfields(raw);
  // A result seldom has more columns than this; the flags stay on the stack.
  constexpr int kFew = 64;
  std::array<bool, kFew> few{};
  std::vector<bool> many;
  if (ncols > kFew) many.assign(static_cast<size_t>(ncols), false);
  auto used = [&](int c) -> bool {
    return ncols > kFew ? static_cast<bool>(many[static_cast<size_t>(c)])
                        : few[static_cast<size_t>(c)];
  };
  // Names are compared in place: a column name is NUL-terminated, a member's is not.
  auto named = [&](int c, std::string_view name) {
    const char* f = PQfname(raw, c);
    // strncmp stops at the end of f, so equality proves that f has at least name.size() characters
    // and the index is in bounds. The last test then keeps a member id from matching a column
    // id_type.
    return f != nullptr && std::strncmp(f, name.data(), name.size()) == 0 &&
           f[name.size()] == '\0';
  };
  // Columns mostly come in the members' order: each search starts after the
  // last column found, so a row costs one name comparison per member.
  int next = 0;
  for (size_t i = 0; i < n; ++i) {
    const MemberSpec& m = specs[i];
    // The entry in cols stays unwritten; ReadRow skips the same members and so never reads it.
    if (m.computed) continue;
    int col = -1;
    for (int k = 0; k < ncols; ++k) {
      // Wraps round once past the last column: with 5 columns and next at 3, the order is 3, 4, 0,
      // 1, 2. next may equal ncols, which starts again at 0.
      const int c = next + k < ncols ? next + k : next + k - ncols;
      if (named(c, m.name)) {
        col = c;
        next = c + 1;
        break;
      }
    }
    if (col < 0) ThrowPlan(record, m.name, m.name, "no such column in the result");
    if (!Fits(m.kind, static_cast<uint32_t>(PQftype(raw, col)))) {
      ThrowPlan(record, m.name, m.name, "column type does not fit the member");
    }
    if (ncols > kFew) {
      many[static_cast<size_t>(col)] = true;
    } else {
      few[static_cast<size_t>(col)] = true;
    }
    cols[i] = col;
  }
  // Finds columns selected but not wanted. It also catches a column name that appears twice where
  // only one member bears it, as the second copy stays unclaimed.
  for (int c = 0; c < ncols; ++c) {
    if (!used(c)) ThrowPlan(record, "", res.ColumnName(c), "column has no member");
  }
}

namespace {

template <class T>
bool ParseInteger(std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, int64_t>) {
    // Up to 18 digits cannot overflow: read straight (ids and timestamps of
    // every row); longer text goes through from_chars, which decides as before.
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t digits = text.size() - sign;
    // The largest value of 18 digits, 999999999999999999, is below the int64_t limit of
    // 9223372036854775807, so the loop needs no overflow test.
    if (digits >= 1 && digits <= 18) {
      int64_t v = 0;
      for (size_t i = sign; i < text.size(); ++i) {
        // The unsigned cast turns characters below '0' into huge numbers, so one comparison
        // refuses both sides: '-' gives -3, which becomes 4294967293.
        const auto d = static_cast<unsigned>(text[i] - '0');
        if (d > 9) return false;
        v = v * 10 + static_cast<int64_t>(d);
      }
      out = sign != 0 ? -v : v;
      return true;
    }
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// The row and the columns were checked once (ReadRow, MatchColumns): cells are
// read straight from the result. Text that does not parse goes through the
// checked getter, which throws the error it always did.
template <class V>
V Cell(const Result& res, const PGresult* raw, int row, int col, std::string_view text) {
  if constexpr (std::is_same_v<V, bool>) {
    if (text == "t") return true;
    if (text == "f") return false;
    // The getter also takes true and false in full; other text makes it throw with the column's
    // name.
    return res.Bool(row, col);
  } else if constexpr (std::is_same_v<V, int16_t>) {
    int32_t v = 0;
    // Fits admits only int2 columns for this kind, so the narrowing from int32_t keeps the value.
    if (ParseInteger(text, v)) return static_cast<int16_t>(v);
    return static_cast<int16_t>(res.Int32(row, col));
  } else if constexpr (std::is_same_v<V, int32_t>) {
    int32_t v = 0;
    if (ParseInteger(text, v)) return v;
    return res.Int32(row, col);
  } else if constexpr (std::is_same_v<V, int64_t>) {
    int64_t v = 0;
    if (ParseInteger(text, v)) return v;
    return res.Int64(row, col);
  } else if constexpr (std::is_same_v<V, double>) {
    return res.Double(row, col);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return std::string(text);
  } else if constexpr (std::is_same_v<V, decimal::Decimal>) {
    return ParseNumeric(text);
  } else if constexpr (std::is_same_v<V, timeutil::TimePoint>) {
    // The same choice as in ReadTime, made on text that is already fetched.
    if (PQftype(raw, col) == kInt8Oid) {
      int64_t micros = 0;
      if (ParseInteger(text, micros)) return timeutil::TimePoint(std::chrono::microseconds(micros));
      return timeutil::TimePoint(std::chrono::microseconds(res.Int64(row, col)));
    }
    return ParseTimestamp(text);
  } else {
    return ParseDate(text);
  }
}

template <class V>
void Fill(const Result& res, const PGresult* raw, int row, int col, const MemberSpec& m,
          std::string_view record, void* dst) {
  const int length = PQgetlength(raw, row, col);
  // Only an empty cell may be NULL: the flag is asked for those alone.
  const bool null = length == 0 && PQgetisnull(raw, row, col) != 0;
  if (null) {
    // Only an optional member can hold a NULL; for others the error names the record and the
    // member.
    if (!m.optional) ThrowNull(record, m.name, m.name);
    // The reset is needed when the target already holds a value, say from an earlier row, which
    // would otherwise survive the NULL.
    static_cast<std::optional<V>*>(dst)->reset();
    return;
  }
  const std::string_view text(PQgetvalue(raw, row, col), static_cast<size_t>(length));
  // dst carries no type of its own: the spec alone decides whether it is taken as an optional or a
  // plain V, so a spec that disagrees with the member's declaration would write through the wrong
  // type.
  if (m.optional) {
    *static_cast<std::optional<V>*>(dst) = Cell<V>(res, raw, row, col, text);
  } else {
    *static_cast<V*>(dst) = Cell<V>(res, raw, row, col, text);
  }
}

}  // namespace

// specs, cols and dst run in parallel: entry i of each belongs to the same member, and cols must
// come from a match against a result with the same columns. A missing result or a row out of range
// is passed to Text, whose own check throws the range error.
void ReadRow(const Result& res, int row, std::string_view record, const MemberSpec* specs,
             size_t n, const int* cols, void* const* dst) {
  const PGresult* raw = res.Raw();
  // The range is checked once for the row; the columns were by MatchColumns.
  if (raw == nullptr || row < 0 || row >= PQntuples(raw)) (void)res.Text(row, 0);
  for (size_t i = 0; i < n; ++i) {
    const MemberSpec& m = specs[i];
    if (m.computed) continue;  // filled by the caller
    const int col = cols[i];
    void* out = dst[i];
    // The kind picks the C++ type that is written, so it has to agree with the object behind out.
    // Members are filled in spec order; if one throws, those before it already hold the new row's
    // values.
    switch (m.kind) {
      case ColumnKind::kBool: Fill<bool>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kInt16: Fill<int16_t>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kInt32: Fill<int32_t>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kInt64: Fill<int64_t>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kDouble: Fill<double>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kText: Fill<std::string>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kNumeric:
        Fill<decimal::Decimal>(res, raw, row, col, m, record, out);
        break;
      case ColumnKind::kTime: Fill<timeutil::TimePoint>(res, raw, row, col, m, record, out); break;
      case ColumnKind::kDate: Fill<date::year_month_day>(res, raw, row, col, m, record, out); break;
    }
  }
}

}  // namespace database::scan

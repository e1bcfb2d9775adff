/*
 * Appends CSV text to a string the caller owns. Field settles the quoting of one value and Record
 * joins plain values through it, while RecordWriter builds a record call by call, putting the
 * commas in itself and applying the formula guard before Field sees the text. WantsCSV stands
 * apart and scans an Accept header piece by piece.
 */
#include "pkg/csv/csv.hpp"

#include <cstdint>

namespace csv {

bool BeginsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  uint32_t cp = b(0);
  // Only two- and three-byte sequences are decoded, because the list below ends at U+3000. The
  // bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0. A lead byte cut short keeps its raw value, 0xC0 or
  // more, which matches nothing.
  if (cp >= 0xC0 && cp < 0xE0 && s.size() >= 2) {
    cp = ((cp & 0x1F) << 6) | (b(1) & 0x3F);
  } else if (cp >= 0xE0 && cp < 0xF0 && s.size() >= 3) {
    cp = ((cp & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool LooksLikeFormula(std::string_view s) {
  if (s.empty()) return false;
  switch (s.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

void Field(std::string& out, std::string_view v, const Options& opts) {
  const bool quote = v.find_first_of(",\"\r\n") != std::string_view::npos ||
                     BeginsWithSpace(v) || (opts.quote_backslash_dot && v == "\\.");
  if (!quote) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void Record(std::string& out, std::initializer_list<std::string_view> fields,
            const Options& opts) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out.push_back(',');
    first = false;
    Field(out, f, opts);
  }
  out.push_back('\n');
}

void RecordWriter::Separate() {
  // first_ is not set back by End, so a writer serves one record; a second one would open with a
  // comma.
  if (!first_) out_.push_back(',');
  first_ = false;
}

RecordWriter& RecordWriter::Text(std::string_view v) {
  Separate();
  if (opts_.guard_formulas && LooksLikeFormula(v)) {
    std::string guarded;
    guarded.reserve(v.size() + 1);
    guarded.push_back('\'');
    guarded.append(v);
    Field(out_, guarded, opts_);
  } else {
    Field(out_, v, opts_);
  }
  return *this;
}

RecordWriter& RecordWriter::Number(std::string_view v) {
  Separate();
  out_.append(v);
  return *this;
}

bool WantsCSV(std::string_view accept) {
  while (true) {
    const size_t comma = accept.find(',');
    std::string_view piece = accept.substr(0, comma);
    // substr accepts npos as a length, so a piece without parameters, like the last piece above,
    // needs no special case.
    piece = piece.substr(0, piece.find(';'));
    const size_t b = piece.find_first_not_of(" \t");
    if (b != std::string_view::npos) {
      piece = piece.substr(b, piece.find_last_not_of(" \t") - b + 1);
      if (piece == "text/csv") return true;
    }
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

}  // namespace csv

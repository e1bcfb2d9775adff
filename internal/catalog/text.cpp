/*
 * Walks UTF-8 text by byte offset with ICU: one helper decodes a code point and moves the offset
 * past it, so the loops here never cut a character in two. Ill-formed bytes come back negative,
 * and each function handles them in its own way. Offsets are int32_t as ICU wants, so a text must
 * be shorter than 2 GiB.
 */
#include "internal/catalog/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace catalog {
namespace {

constexpr std::string_view kNoLetterPrefix = "PRD";
constexpr int kPrefixLetters = 3;

// Decodes the code point at i and advances i; ill-formed bytes give a negative value.
UChar32 NextCodePoint(std::string_view s, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// The sign check makes an ill-formed byte count as text, so trimming stops at it and keeps it.
bool IsSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

void AppendCodePoint(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  int32_t begin = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (begin < n) {
    int32_t next = begin;
    if (!IsSpace(NextCodePoint(s, next))) break;
    begin = next;
  }
  // Walk forward, remembering the end of the last code point that is not space.
  int32_t end = begin;
  int32_t i = begin;
  while (i < n) {
    UChar32 c = NextCodePoint(s, i);
    // For "a b " the end moves to 1, stays there over the inner space, moves to 3 after "b" and
    // ignores the last space.
    if (!IsSpace(c)) end = i;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string LowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c = NextCodePoint(s, i);
    if (c < 0) {
      // Ill-formed bytes are kept as they are.
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    AppendCodePoint(out, u_tolower(c));
  }
  return out;
}

std::string CategoryPrefix(std::string_view name) {
  std::string out;
  int letters = 0;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(name.size());
  while (i < n && letters < kPrefixLetters) {
    UChar32 c = NextCodePoint(name, i);
    if (c < 0) continue;
    UChar32 upper = u_toupper(c);
    // Digits, spaces and punctuation are passed over without counting: "7 Up" yields "UP".
    if (!u_isalpha(upper)) continue;
    AppendCodePoint(out, upper);
    ++letters;
  }
  if (letters == 0) return std::string(kNoLetterPrefix);
  return out;
}

}  // namespace catalog

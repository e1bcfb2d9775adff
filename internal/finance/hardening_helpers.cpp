/*
 * Turns request text into typed values for the handlers and SQL parameters, and the database
 * guards' refusals into finance errors. The readers do not throw on bad text: they yield 0, a
 * fallback, nullopt or false, and the caller decides what that means. Both integer readers share
 * ParseInt64 and differ only in how they treat its result.
 */
#include "internal/finance/hardening_helpers.hpp"

#include <charconv>
#include <limits>

#include "internal/finance/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {
namespace {

// A base-10 64-bit integer with an optional sign; nullopt for anything else,
// the nearest bound beyond the range.
std::optional<int64_t> ParseInt64(std::string_view s) {
  // std::from_chars accepts a minus sign but no plus, so a leading one is dropped first: "+12"
  // reads as 12, and a lone "+" is left empty and refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // This test must precede the range test. On overflow from_chars still moves past all the digits,
  // so twenty nines reach the end and are clamped, while twenty nines followed by "x" are refused.
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

// Well-formed UTF-8 without NUL: the only text a stored code can be, and the
// only text the database takes as a parameter.
bool StorableText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    size_t len = 1;
    char32_t c = b;
    if (b >= 0x80) {
      // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
      // For C3 A9 the length is 2, the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives U+00E9.
      len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
      // The length check keeps the loop below from reading past the end of a cut-off sequence.
      if (len == 0 || i + len > s.size()) return false;
      c = b & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80) return false;
        c = (c << 6) | (cont & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin is indexed by length. C0 80 decodes to 0, below the 0x80 that two bytes require, so a
      // NUL in disguise is refused as well.
      if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    }
    i += len;
  }
  return true;
}

void RespondInvalidJSON(const httpserver::Request& req, httpserver::Response& res) {
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, kInvalidJSONBody);
}

int64_t PathInt64(const httpserver::Request& req) {
  return ParseInt64(req.PathParam("id")).value_or(0);
}

int64_t QueryInt64Default(const httpserver::Request& req, std::string_view name,
                          int64_t fallback) {
  const std::optional<int64_t> v = ParseInt64(req.Query(name));
  // Zero and negatives take the fallback, but a number too large arrives as the 64-bit maximum and
  // is kept.
  return v && *v > 0 ? *v : fallback;
}

std::optional<std::string> PgDateOrNilStr(std::string_view text) {
  if (text.empty() || !timeutil::BusinessClock::ParseDate(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> PgTextV(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<bool> PgBoolPtr(std::string_view active) {
  if (active.empty()) return std::nullopt;
  return active == "true";
}

void MapLedgerGuard(const std::exception& err) {
  if (database::HasConstraint(err, kPeriodLockedConstraint)) {
    throw errors::Error(&ErrLedgerPeriodLocked, ErrLedgerPeriodLocked.text, errors::Capture(err));
  }
  if (database::HasConstraint(err, kGeneratedImmutableConstraint)) {
    throw errors::Error(&ErrLedgerGeneratedImmutable, ErrLedgerGeneratedImmutable.text,
                        errors::Capture(err));
  }
  // A bare throw keeps the exception's real type, where `throw err` would slice it to
  // std::exception. With no exception being handled it would end the program.
  throw;
}

}  // namespace finance

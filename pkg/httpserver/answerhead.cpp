/*
 * Appends the status line and header section of an HTTP/1.x answer to a caller's string. Ordinary
 * answers are measured first and copied into place after one resize; those that Plain turns down
 * are built as a Beast message, which reconciles framing fields the handler set itself. Both paths
 * decide when Content-Length and Connection appear, so a change to one needs the same change in
 * the other.
 */
#include "pkg/httpserver/answerhead.hpp"

#include <boost/beast/http.hpp>
#include <cstring>
#include <stdexcept>

namespace httpserver {
namespace {

namespace bhttp = boost::beast::http;

}  // namespace

// Each digit is computed on its own, so `v` must stay below 100 and `code` below 1000: 11 gives
// "1.1", and 404 gives 404 / 100 = 4, 40 % 10 = 0, 404 % 10 = 4.
void WriteStatusLine(unsigned v, unsigned code, std::string& h) {
  h += "HTTP/";
  h += static_cast<char>('0' + v / 10);
  h += '.';
  h += static_cast<char>('0' + v % 10);
  h += ' ';
  h += static_cast<char>('0' + code / 100);
  h += static_cast<char>('0' + (code / 10) % 10);
  h += static_cast<char>('0' + code % 10);
  h += ' ';
  h += bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  h += "\r\n";
}

namespace {

void Field(std::string_view name, std::string_view value, std::string& h) {
  h += name;
  h += ": ";
  h += value;
  h += "\r\n";
}

// Answers whose framing fields the handler set, or whose status forbids a
// body, follow the library's own rules; the writer covers the rest.
bool Plain(const AnswerHead& a) {
  if (a.status < 200 || a.status == 204 || a.status == 304 || a.status > 999) return false;
  for (const auto& f : a.fields->Fields()) {
    // By length first: most fields are none of these.
    std::string_view framing;
    switch (f.name.size()) {
      case 4: framing = "Date"; break;
      case 10: framing = "Connection"; break;
      case 14: framing = "Content-Length"; break;
      case 17: framing = "Transfer-Encoding"; break;
      default: continue;
    }
    // The direct writer adds its own Date, Content-Length and Connection without looking for them,
    // so a match missed here would send the field twice.
    if (EqualFold(f.name, framing)) return false;
  }
  return true;
}

}  // namespace

void WriteAnswerHeadByMessage(const AnswerHead& a, std::string& h) {
  bhttp::response<bhttp::empty_body> out;
  out.version(a.version);
  out.result(a.status);
  // insert keeps repeated names, such as two Set-Cookie fields, where set would leave only the
  // last.
  for (const auto& f : a.fields->Fields()) out.insert(f.name, f.value);
  if (!a.fields->Has("Date")) out.set(bhttp::field::date, a.date);
  if (a.with_length) {
    // What preparing the payload of a text body of this size does.
    const bool bodiless = bhttp::to_status_class(a.status) == bhttp::status_class::informational ||
                          a.status == 204 || a.status == 304;
    // Thrown before anything is appended, so `h` is unchanged when the caller catches it.
    if (bodiless && a.body_size > 0) throw std::invalid_argument("invalid response body");
    out.content_length(a.body_size);
  }
  out.keep_alive(a.keep_alive);
  WriteStatusLine(out.version(), out.result_int(), h);
  for (const auto& f : out) Field(f.name_string(), f.value(), h);
  h += "\r\n";
}

void WriteAnswerHead(const AnswerHead& a, std::string& h) {
  if (!Plain(a)) {
    WriteAnswerHeadByMessage(a, h);
    return;
  }
  // Sized first and copied once: a dozen fields appended piece by piece cost
  // more than the rest of the answer's framing.
  char digits[24];
  // Digits are filled in from the end backwards; a 64-bit size needs at most 20 of the 24. The
  // do-while makes a size of 0 come out as "0", not as nothing.
  char* const dend = digits + sizeof digits;
  char* dp = dend;
  if (a.with_length) {
    size_t n = a.body_size;
    do {
      *--dp = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
  }
  const std::string_view length(dp, static_cast<size_t>(dend - dp));
  // Connection is sent only where it departs from the version's default: HTTP/1.1 persists unless
  // told "close", HTTP/1.0 closes unless told "keep-alive".
  std::string_view connection;
  if (a.version >= 11 && !a.keep_alive) connection = "close";
  if (a.version < 11 && a.keep_alive) connection = "keep-alive";
  const std::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(a.status));
  auto field_size = [](std::string_view n, std::string_view v) { return n.size() + v.size() + 4; };
  // 13 is "HTTP/1.1 200 " with both spaces, then the reason and its CRLF, the Date field and the
  // blank line. The 4 in field_size is ": " plus CRLF.
  size_t size = 13 + reason.size() + 2 + field_size("Date", a.date) + 2;
  for (const auto& f : a.fields->Fields()) size += field_size(f.name, f.value);
  if (a.with_length) size += field_size("Content-Length", length);
  if (!connection.empty()) size += field_size("Connection", connection);
  const size_t start = h.size();
  h.resize(start + size);
  char* p = h.data() + start;
  // Copies without a bounds check: the puts below must add up to exactly `size`, so a field added
  // there must be counted above under the same condition.
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  auto field = [&](std::string_view n, std::string_view v) {
    put(n);
    put(": ");
    put(v);
    put("\r\n");
  };
  const unsigned v = a.version, code = a.status;
  const char line[13] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + v / 10), '.',
                         static_cast<char>('0' + v % 10), ' ',
                         static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + (code / 10) % 10),
                         static_cast<char>('0' + code % 10), ' '};
  put(std::string_view(line, sizeof line));
  put(reason);
  put("\r\n");
  for (const auto& f : a.fields->Fields()) field(f.name, f.value);
  field("Date", a.date);
  if (a.with_length) field("Content-Length", length);
  if (!connection.empty()) field("Connection", connection);
  put("\r\n");
}

}  // namespace httpserver

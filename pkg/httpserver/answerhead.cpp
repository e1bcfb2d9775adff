#include "pkg/httpserver/answerhead.hpp"

#include <boost/beast/http.hpp>
#include <stdexcept>

namespace httpserver {
namespace {

namespace bhttp = boost::beast::http;

void StatusLine(unsigned v, unsigned code, std::string& h) {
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
    if (EqualFold(f.name, "Content-Length") || EqualFold(f.name, "Transfer-Encoding") ||
        EqualFold(f.name, "Connection") || EqualFold(f.name, "Date")) {
      return false;
    }
  }
  return true;
}

}  // namespace

void WriteAnswerHeadByMessage(const AnswerHead& a, std::string& h) {
  bhttp::response<bhttp::empty_body> out;
  out.version(a.version);
  out.result(a.status);
  for (const auto& f : a.fields->Fields()) out.insert(f.name, f.value);
  if (!a.fields->Has("Date")) out.set(bhttp::field::date, a.date);
  if (a.with_length) {
    // What preparing the payload of a text body of this size does.
    const bool bodiless = bhttp::to_status_class(a.status) == bhttp::status_class::informational ||
                          a.status == 204 || a.status == 304;
    if (bodiless && a.body_size > 0) throw std::invalid_argument("invalid response body");
    out.content_length(a.body_size);
  }
  out.keep_alive(a.keep_alive);
  StatusLine(out.version(), out.result_int(), h);
  for (const auto& f : out) Field(f.name_string(), f.value(), h);
  h += "\r\n";
}

void WriteAnswerHead(const AnswerHead& a, std::string& h) {
  if (!Plain(a)) {
    WriteAnswerHeadByMessage(a, h);
    return;
  }
  StatusLine(a.version, a.status, h);
  for (const auto& f : a.fields->Fields()) Field(f.name, f.value, h);
  Field("Date", a.date, h);
  if (a.with_length) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    size_t n = a.body_size;
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    Field("Content-Length", std::string_view(p, static_cast<size_t>(end - p)), h);
  }
  if (a.version >= 11 && !a.keep_alive) Field("Connection", "close", h);
  if (a.version < 11 && a.keep_alive) Field("Connection", "keep-alive", h);
  h += "\r\n";
}

}  // namespace httpserver

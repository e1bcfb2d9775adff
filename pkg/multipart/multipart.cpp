/*
 * Turns an in-memory multipart/form-data body into a Form of plain values and files. Parse takes
 * the boundary from the Content-Type through ParseMediaType, then walks the body part by part:
 * delimiter line, headers, content up to the next delimiter. ParseMediaType serves again for a
 * part's Content-Disposition, whose name and filename decide where the content goes. Broken
 * framing ends in Fail, which throws ErrInvalidForm, while a part without a usable form-data name
 * is only skipped. Content is copied, so the Form doesn't depend on the body afterwards.
 */
#include "pkg/multipart/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace multipart {
namespace {

// Guards against bodies built to exhaust the parser.
constexpr size_t kMaxParts = 1000;
// Both counts are raised before they are compared, so the 1000th part and the 100th header still
// pass and the next one fails.
constexpr size_t kMaxHeadersPerPart = 100;

// Callers count on this not returning: after a failed find they go on to use the position without
// another check.
[[noreturn]] void Fail(const std::string& why) {
  throw errors::WithText(ErrInvalidForm, "multipart: " + why);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// A token or a quoted string starting at i; false when neither is there.
bool ReadValue(std::string_view s, size_t& i, std::string& out) {
  out.clear();
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return true;
      // A backslash makes the next character literal, so an escaped quote is added to the value
      // instead of ending it.
      if (c == '\\' && i < s.size()) c = s[i++];
      out.push_back(c);
    }
    return false;  // unterminated
  }
  size_t start = i;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  out.assign(s.substr(start, i - start));
  return !out.empty();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2231 extended value: charset'language'percent-encoded.
bool DecodeExtended(std::string_view v, std::string& out) {
  auto first = v.find('\'');
  if (first == std::string_view::npos) return false;
  auto second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return false;
  std::string charset = Lower(v.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  out.clear();
  for (size_t i = second + 1; i < v.size(); ++i) {
    if (v[i] == '%') {
      // Both hex digits must be there: %C3 gives 12 * 16 + 3 = 195, while a value ending in %C is
      // refused.
      if (i + 2 >= v.size()) return false;
      int hi = HexValue(v[i + 1]), lo = HexValue(v[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return true;
}

// Filled afresh for each part; the first readable disposition and the first non-empty content type
// win over repeats.
struct PartHeaders {
  std::string disposition;
  std::map<std::string, std::string, std::less<>> disposition_params;
  std::string content_type;
};

}  // namespace

bool ParseMediaType(std::string_view text, std::string& type,
                    std::map<std::string, std::string, std::less<>>& params) {
  params.clear();
  size_t semi = text.find(';');
  type = Lower(Trim(text.substr(0, semi)));
  if (type.empty()) return false;
  if (semi == std::string_view::npos) return true;
  size_t i = semi + 1;
  // Names ending in * are kept apart so that they win over the plain form, whichever comes first
  // in the text.
  std::map<std::string, std::string, std::less<>> extended;
  while (true) {
    i = SkipSpace(text, i);
    // The end is accepted here, so a trailing semicolon is fine, while an empty parameter between
    // two semicolons fails below for want of a name.
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && IsTokenChar(text[i])) ++i;
    std::string name = Lower(text.substr(start, i - start));
    if (name.empty()) return false;
    i = SkipSpace(text, i);
    if (i >= text.size() || text[i] != '=') return false;
    i = SkipSpace(text, i + 1);
    std::string value;
    if (!ReadValue(text, i, value)) return false;
    if (name.back() == '*') {
      std::string decoded;
      // An extended value that can't be decoded is dropped without failing the parse, so a plain
      // filename sent beside it still counts.
      if (DecodeExtended(value, decoded)) extended[name.substr(0, name.size() - 1)] = decoded;
    } else {
      if (params.count(name)) return false;  // duplicate parameter
      params[name] = value;
    }
    i = SkipSpace(text, i);
    if (i < text.size()) {
      if (text[i] != ';') return false;
      ++i;
    }
  }
  for (auto& [k, v] : extended) params[k] = v;
  return true;
}

// The pointer refers into this Form and is valid only while the Form lives and the field's vector
// is unchanged.
const File* Form::FirstFile(std::string_view field) const {
  auto it = files.find(field);
  if (it == files.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string Form::Value(std::string_view field) const {
  auto it = values.find(field);
  if (it == values.end() || it->second.empty()) return {};
  return it->second.front();
}

Form Parse(std::string_view content_type, std::string_view body) {
  std::string type;
  std::map<std::string, std::string, std::less<>> params;
  if (!ParseMediaType(content_type, type, params) || type != "multipart/form-data") {
    Fail("request Content-Type isn't multipart/form-data");
  }
  auto b = params.find("boundary");
  if (b == params.end() || b->second.empty() || b->second.size() > 70) {
    Fail("no multipart boundary param in Content-Type");
  }
  const std::string dash = "--" + b->second;

  // The first delimiter line, after an optional preamble.
  size_t pos = 0;
  if (body.substr(0, dash.size()) != dash) {
    size_t found = body.find("\n" + dash);
    if (found == std::string_view::npos) Fail("no delimiter");
    pos = found + 1;
  }
  std::string nl;  // the line ending the client uses
  Form form;
  size_t parts = 0;
  while (true) {
    // At the top of the loop pos is at the dashes of a delimiter already matched, so i is never
    // past the end of the body and substr can't throw.
    size_t i = pos + dash.size();
    // This is the only way to succeed; whatever follows the closing delimiter is ignored.
    if (body.substr(i, 2) == "--") return form;  // closing delimiter
    i = SkipSpace(body, i);
    if (body.substr(i, 2) == "\r\n") {
      // The first delimiter line settles the line ending, which then counts as part of each later
      // delimiter and not of the content.
      if (nl.empty()) nl = "\r\n";
      i += 2;
    } else if (body.substr(i, 1) == "\n") {
      if (nl.empty()) nl = "\n";
      i += 1;
    } else {
      Fail("malformed delimiter line");
    }
    if (++parts > kMaxParts) Fail("too many parts");

    // Part headers up to the blank line.
    PartHeaders h;
    size_t header_count = 0;
    while (true) {
      size_t eol = body.find('\n', i);
      if (eol == std::string_view::npos) Fail("unexpected end of part headers");
      std::string_view line = body.substr(i, eol - i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      i = eol + 1;
      if (line.empty()) break;
      if (++header_count > kMaxHeadersPerPart) Fail("too many part headers");
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) Fail("malformed part header");
      std::string name = Lower(Trim(line.substr(0, colon)));
      std::string_view value = Trim(line.substr(colon + 1));
      if (name == "content-disposition" && h.disposition.empty()) {
        std::string disp;
        // An unreadable disposition leaves the part nameless, so it is skipped.
        if (ParseMediaType(value, disp, h.disposition_params)) h.disposition = disp;
      } else if (name == "content-type" && h.content_type.empty()) {
        h.content_type = std::string(value);
      }
    }

    // Content up to the next delimiter that stands on a line of its own.
    const std::string next = nl + dash;
    size_t end = i;
    while (true) {
      end = body.find(next, end);
      if (end == std::string_view::npos) Fail("unexpected end of body");
      size_t after = end + next.size();
      // A delimiter needs at least one character after it, so a body cut right behind the boundary
      // counts as truncated.
      if (after >= body.size()) Fail("unexpected end of body");
      char c = body[after];
      // With boundary XyZ, the line --XyZnot-a-boundary has n here and stays content; the search
      // resumes one character on.
      if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
      end += 1;
    }
    std::string_view content = body.substr(i, end - i);
    pos = end + nl.size();

    if (h.disposition != "form-data") continue;
    auto name_it = h.disposition_params.find("name");
    if (name_it == h.disposition_params.end() || name_it->second.empty()) continue;
    auto file_it = h.disposition_params.find("filename");
    if (file_it != h.disposition_params.end() && !file_it->second.empty()) {
      form.files[name_it->second].push_back(
          File{name_it->second, file_it->second, h.content_type, std::string(content)});
    } else {
      form.values[name_it->second].emplace_back(content);
    }
  }
}

}  // namespace multipart

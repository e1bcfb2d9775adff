#include "internal/reports/templates/body.hpp"

#include <boost/json/parse.hpp>

#include <map>
#include <optional>
#include <string>

#include "pkg/httpresponse/httpresponse.hpp"

namespace templates {
namespace {

using Members = std::map<std::string, std::string_view, std::less<>>;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && Space(s[i])) ++i;
  return i;
}

// i at the opening quote; the index after the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  throw BadBody{};
}

// i at the first character of a value; the index after it.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) throw BadBody{};
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    throw BadBody{};
  }
  while (i < s.size() && !Space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string KeyText(std::string_view literal) {
  if (literal.find('\\') == std::string_view::npos) {
    return std::string(literal.substr(1, literal.size() - 2));
  }
  return std::string(boost::json::parse(literal).as_string());
}

// The members of the top-level object of a text already known to be valid
// JSON, each as its own text; a repeated key keeps its last value, as the
// database does with a document.
Members RawMembers(std::string_view s) {
  Members out;
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return out;
  i = SkipSpace(s, i + 1);
  while (i < s.size() && s[i] != '}') {
    const size_t key_end = SkipString(s, i);
    std::string key = KeyText(s.substr(i, key_end - i));
    i = SkipSpace(s, key_end);
    if (i >= s.size() || s[i] != ':') throw BadBody{};
    i = SkipSpace(s, i + 1);
    const size_t value_end = SkipValue(s, i);
    out.insert_or_assign(std::move(key), s.substr(i, value_end - i));
    i = SkipSpace(s, value_end);
    if (i < s.size() && s[i] == ',') i = SkipSpace(s, i + 1);
  }
  return out;
}

// Parses the body (the shared parser refuses invalid JSON and NUL
// characters) and answers its members; a null body has none.
Members Read(const httpserver::Request& req) {
  boost::json::value v;
  try {
    v = httpresponse::ParseBody(req);
  } catch (const std::exception&) {
    throw BadBody{};
  }
  if (v.is_null()) return {};
  if (!v.is_object()) throw BadBody{};
  return RawMembers(req.body);
}

bool IsNull(std::string_view raw) { return raw == "null"; }

// A text member: nullopt when absent or null; another type is a bad body.
std::optional<std::string> Text(const Members& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || IsNull(it->second)) return std::nullopt;
  if (it->second.empty() || it->second.front() != '"') throw BadBody{};
  return std::string(boost::json::parse(it->second).as_string());
}

std::optional<RawJSON> Document(const Members& m, std::string_view key, bool null_counts) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  if (IsNull(it->second) && !null_counts) return std::nullopt;
  return RawJSON{std::string(it->second)};
}

}  // namespace

CreateTemplateInput ReadCreateBody(const httpserver::Request& req) {
  const Members m = Read(req);
  CreateTemplateInput in;
  in.report_code = Text(m, "report_code").value_or("");
  in.name = Text(m, "name").value_or("");
  in.description = Text(m, "description").value_or("");
  in.status = Text(m, "status").value_or("");
  // A document sent as null is still given: it is stored as the JSON null.
  in.template_data = Document(m, "template_data", true);
  in.sample_data = Document(m, "sample_data", true);
  return in;
}

UpdateTemplateInput ReadUpdateBody(const httpserver::Request& req) {
  const Members m = Read(req);
  UpdateTemplateInput in;
  in.name = Text(m, "name");
  in.description = Text(m, "description");
  in.status = Text(m, "status");
  in.template_data = Document(m, "template_data", false);
  in.sample_data = Document(m, "sample_data", false);
  return in;
}

}  // namespace templates

#include "pkg/pgarray/pgarray.hpp"

namespace pgarray {

void Literal::Add(std::optional<std::string_view> v) {
  if (any_) body_ += ',';
  any_ = true;
  if (!v) {
    body_ += "NULL";
    return;
  }
  // Quoted, so that commas, braces, spaces and the word NULL stay text.
  body_ += '"';
  for (char c : *v) {
    if (c == '"' || c == '\\') body_ += '\\';
    body_ += c;
  }
  body_ += '"';
}

std::string Bigints(std::span<const int64_t> ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += '}';
  return out;
}

}  // namespace pgarray

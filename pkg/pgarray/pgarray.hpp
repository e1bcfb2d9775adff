#pragma once
// PostgreSQL array literals for bound parameters ("{...}" with each element
// quoted), so that many rows can travel as one array per column and be
// written by one statement over unnest(...).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pgarray {

class Literal {
 public:
  // Appends one element; none is NULL.
  void Add(std::optional<std::string_view> v);
  // "{}" when nothing was added.
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
  bool any_ = false;
};

// A bigint[] literal of the ids, e.g. "{1,2,3}".
std::string Bigints(std::span<const int64_t> ids);

}  // namespace pgarray

#pragma once
// The light part of described records, for the headers that declare them:
// per-member exceptions (JSONRules) and the member types Null and Field. The
// writer and reader templates are in pkg/jsonx/describe.hpp.
//
//   struct Option { int64_t id; std::optional<decimal::Decimal> latitude; };
//   BOOST_DESCRIBE_STRUCT(Option, (), (id, latitude))
//   constexpr auto JSONRules(const Option*) {
//     return std::array{jsonx::OmitEmpty("latitude"), jsonx::Key("id", "option_id")};
//   }
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace jsonx {

// A member that is always written as null (a key the answer keeps for its
// shape but never fills).
struct Null {};

// A request member where "absent", "null" and "given" differ (e.g. a PATCH
// that clears a value with null and leaves it alone when absent).
template <class T>
struct Field {
  enum class State { kAbsent, kNull, kGiven };
  State state = State::kAbsent;
  T value{};

  bool Absent() const { return state == State::kAbsent; }
  bool IsNull() const { return state == State::kNull; }
  bool Given() const { return state == State::kGiven; }
  // Present in the body, null or not.
  bool Present() const { return state != State::kAbsent; }
  // nullopt unless given.
  std::optional<T> Opt() const { return Given() ? std::optional<T>(value) : std::nullopt; }
};

// One per-member exception. `member` is the C++ name; rules for the same
// member combine.
struct Rule {
  std::string_view member;
  std::string_view key;         // JSON key when not the member name
  bool omit_empty = false;      // skip nullopt, "" and [] when writing
  std::string_view permission;  // written only when the caller holds it
  bool write_only = false;      // read from bodies, never written (write side skips)
  bool free_text = false;       // text without a column bound: held to kMaxFreeText
  bool empty_when_null = false;  // a missing optional text is written as ""
  bool named_decimal = false;    // a decimal that is no number: TypeError naming the member
  bool integer_literal = false;  // an integer written as 3.0 or 3e0 is a TypeError
  bool indexed_paths = false;    // element paths carry the index ("items.0.x")
  int32_t scale = -1;            // a decimal rounded to this many places as it is read
};

constexpr Rule Key(std::string_view member, std::string_view key) { return Rule{member, key}; }
constexpr Rule OmitEmpty(std::string_view member) { return Rule{member, {}, true}; }
constexpr Rule OnlyWith(std::string_view member, std::string_view permission) {
  return Rule{member, {}, false, permission};
}
constexpr Rule WriteOnly(std::string_view member) { return Rule{member, {}, false, {}, true}; }
constexpr Rule FreeText(std::string_view member) {
  return Rule{member, {}, false, {}, false, true};
}
// For answers that show a null column as an empty text.
constexpr Rule EmptyWhenNull(std::string_view member) {
  return Rule{.member = member, .empty_when_null = true};
}
// For bodies whose answers name the member of a malformed decimal ("Field
// \"items.quantity\" has the wrong type.") instead of calling the whole body
// out of format.
constexpr Rule NamedDecimal(std::string_view member) {
  return Rule{.member = member, .named_decimal = true};
}

// For bodies that take only integer literals where an integer belongs
// (6000.0 and 6e3 are refused, not read as 6000).
constexpr Rule IntegerLiteral(std::string_view member) {
  return Rule{.member = member, .integer_literal = true};
}
// For array members whose element errors name the element's index
// ("items.0.physical_quantity") instead of "items.physical_quantity".
constexpr Rule IndexedPaths(std::string_view member) {
  return Rule{.member = member, .indexed_paths = true};
}

// A decimal stored in a column of that scale: rounded once, half away from
// zero, as the body is read, so every check, sum and answer after that sees
// the value the column will hold.
constexpr Rule Scale(std::string_view member, int32_t places) {
  return Rule{.member = member, .scale = places};
}
// Money columns hold two places.
inline constexpr int32_t kMoneyScale = 2;
constexpr Rule Money(std::string_view member) { return Scale(member, kMoneyScale); }

}  // namespace jsonx

#pragma once
// Records described once (BOOST_DESCRIBE_STRUCT next to the struct) are written
// to JSON and read from request bodies by the templates below, with the same
// rules as the rest of jsonx. Include this header only where records are
// written or read: the templates are heavy and kept out of jsonx.hpp on purpose.
//
//   struct Option { int64_t id; std::string code; std::optional<Decimal> latitude; };
//   BOOST_DESCRIBE_STRUCT(Option, (), (id, code, latitude))
//   // Per-member exceptions, found by argument-dependent lookup:
//   constexpr auto JSONRules(const Option*) {
//     return std::array{jsonx::OmitEmpty("latitude"), jsonx::Key("code", "warehouse_code")};
//   }
//
//   std::string out; jsonx::WriteValue(option, out);   // {"id":1,"warehouse_code":"A"}
//   Input in = jsonx::Read<Input>(body);               // TypeError / ShapeError as usual
//
// Member types: integers, bool, double, std::string, decimal::Decimal (a string
// with trailing zeros dropped), timeutil::TimePoint (RFC 3339 UTC with the
// fraction when there is one), date::year_month_day (YYYY-MM-DD), Null (always
// null), boost::json::value (as is), RawJSON (its text, compacted), described records, std::optional,
// std::vector and Field of any of them, and std::map with text keys (a JSON
// object in key order, e.g. permission flags {"sales.view": true}). Bodies carry times and dates as
// strings (std::string members) checked by the service.
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace jsonx {

// What the writer may ask about the caller (for OnlyWith members). Without a
// context, members behind a permission are left out.
struct WriteContext {
  std::function<bool(std::string_view permission)> allowed;
};

// Non-template pieces (describe.cpp).
void WriteInt(int64_t v, std::string& out);
void WriteUint(uint64_t v, std::string& out);
void WriteDouble(double v, std::string& out);
void WriteTime(timeutil::TimePoint tp, std::string& out);
void WriteDate(date::year_month_day d, std::string& out);
// A decimal member of a body: a string or a number; other text makes the body
// "not in the expected format" (ShapeError), as every handler answered it.
std::optional<decimal::Decimal> ReadDecimal(const Object& o, std::string_view key);

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {
  static_assert(std::is_convertible_v<const K&, std::string_view>, "map keys must be text");
};
template <class T>
struct IsField : std::false_type {};
template <class T>
struct IsField<Field<T>> : std::true_type {};

template <class T>
using Members =
    boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class T>
constexpr auto RulesOf() {
  if constexpr (requires { JSONRules(static_cast<const T*>(nullptr)); }) {
    return JSONRules(static_cast<const T*>(nullptr));
  } else {
    return std::array<Rule, 0>{};
  }
}

template <class T>
constexpr bool NamesMember(std::string_view name) {
  return []<template <class...> class L, class... D>([[maybe_unused]] std::string_view n,
                                                      L<D...>) {
    return ((std::string_view(D::name) == n) || ...);
  }(name, Members<T>{});
}

// Every rule names a member of T (a misspelt rule must not pass silently).
template <class T>
constexpr bool RulesNameMembers() {
  for (const Rule& r : RulesOf<T>()) {
    if (!NamesMember<T>(r.member)) return false;
  }
  return true;
}

template <class T>
constexpr Rule RuleFor(std::string_view member) {
  Rule out{member};
  for (const Rule& r : RulesOf<T>()) {
    if (r.member != member) continue;
    if (!r.key.empty()) out.key = r.key;
    if (r.omit_empty) out.omit_empty = true;
    if (!r.permission.empty()) out.permission = r.permission;
    if (r.write_only) out.write_only = true;
    if (r.free_text) out.free_text = true;
    if (r.empty_when_null) out.empty_when_null = true;
    if (r.named_decimal) out.named_decimal = true;
    if (r.integer_literal) out.integer_literal = true;
    if (r.indexed_paths) out.indexed_paths = true;
    if (r.scale >= 0) out.scale = r.scale;
  }
  if (out.key.empty()) out.key = member;
  return out;
}

// Keys are written without escaping, so they must not need any.
constexpr bool PlainKey(std::string_view key) {
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return true;
}

template <class V>
bool IsEmpty(const V& v) {
  if constexpr (IsOptional<V>::value) {
    return !v.has_value();
  } else if constexpr (IsField<V>::value) {
    return !v.Given();
  } else if constexpr (std::is_same_v<V, std::string> || IsVector<V>::value || IsMap<V>::value) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

template <class V>
void WriteValue(const V& v, std::string& out, const WriteContext* ctx = nullptr);

namespace detail {

// One member as the record writer sees it. The member's value is written
// through a function shared by every member of the same type, so a record adds
// a small table and no code of its own.
struct WriteSpec {
  std::string_view key;
  std::string_view permission;
  void (*write)(const void* v, std::string& out, const WriteContext* ctx) = nullptr;
  bool (*empty)(const void* v) = nullptr;  // set for OmitEmpty members
};

// Writes {"key":value,...} for the members at v[i] (describe.cpp).
void WriteMembers(const WriteSpec* specs, size_t n, const void* const* v, std::string& out,
                  const WriteContext* ctx);
void WriteEmptyWhenNull(const void* v, std::string& out, const WriteContext* ctx);

template <class V>
void WriteErased(const void* v, std::string& out, const WriteContext* ctx) {
  WriteValue(*static_cast<const V*>(v), out, ctx);
}

template <class V>
bool EmptyErased(const void* v) {
  return IsEmpty(*static_cast<const V*>(v));
}

// Member types common enough to be written by one shared copy (describe.cpp)
// instead of a copy in every file that writes records.
#define JSONX_COMMON_MEMBERS(X)                                                 \
  X(bool) X(int32_t) X(int64_t) X(double) X(std::string) X(decimal::Decimal) \
  X(timeutil::TimePoint) X(date::year_month_day)
// Member types read from bodies often enough for one shared copy.
#define JSONX_COMMON_READ_MEMBERS(X) X(bool) X(int32_t) X(int64_t) X(double) X(std::string)
#define JSONX_COMMON_MEMBER(V)                                                         \
  extern template void WriteErased<V>(const void*, std::string&, const WriteContext*); \
  extern template void WriteErased<std::optional<V>>(const void*, std::string&,        \
                                                     const WriteContext*);             \
  extern template bool EmptyErased<V>(const void*);                                    \
  extern template bool EmptyErased<std::optional<V>>(const void*);
JSONX_COMMON_MEMBERS(JSONX_COMMON_MEMBER)
#undef JSONX_COMMON_MEMBER

template <class T, class D>
inline constexpr Rule kRule = RuleFor<T>(D::name);

template <class T, class D>
using MemberType = std::remove_cvref_t<decltype(std::declval<const T&>().*D::pointer)>;

template <class T, class D>
constexpr WriteSpec WriteSpecOf() {
  constexpr Rule rule = kRule<T, D>;
  static_assert(PlainKey(rule.key), "a JSON key that needs escaping");
  using V = MemberType<T, D>;
  WriteSpec s{rule.key, rule.permission, nullptr, nullptr};
  if constexpr (rule.empty_when_null) {
    static_assert(std::is_same_v<V, std::optional<std::string>>,
                  "EmptyWhenNull applies to optional text members only");
    s.write = &WriteEmptyWhenNull;
  } else {
    s.write = &WriteErased<V>;
  }
  if constexpr (rule.omit_empty) s.empty = &EmptyErased<V>;
  return s;
}

// The members that are written (write-only ones never are), in order.
template <class T>
struct Writer {
  template <class D>
  using Written = std::bool_constant<!kRule<T, D>.write_only>;
  using List = boost::mp11::mp_copy_if<Members<T>, Written>;

  static constexpr auto kSpecs = []<template <class...> class L, class... D>(L<D...>) {
    return std::array<WriteSpec, sizeof...(D)>{WriteSpecOf<T, D>()...};
  }(List{});

  static void Write(const T& r, std::string& out, const WriteContext* ctx) {
    const auto v = []<template <class...> class L, class... D>(const T& rec, L<D...>) {
      return std::array<const void*, sizeof...(D)>{
          static_cast<const void*>(&(rec.*D::pointer))...};
    }(r, List{});
    WriteMembers(kSpecs.data(), kSpecs.size(), v.data(), out, ctx);
  }
};

}  // namespace detail

template <Described T>
void WriteRecord(const T& r, std::string& out, const WriteContext* ctx = nullptr) {
  static_assert(detail::RulesNameMembers<T>(), "a JSONRules entry names no member of the record");
  detail::Writer<T>::Write(r, out, ctx);
}

template <class V>
void WriteValue(const V& v, std::string& out, const WriteContext* ctx) {
  if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    WriteInt(static_cast<int64_t>(v), out);
  } else if constexpr (std::is_integral_v<V>) {
    WriteUint(static_cast<uint64_t>(v), out);
  } else if constexpr (std::is_floating_point_v<V>) {
    WriteDouble(static_cast<double>(v), out);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    WriteString(std::string_view(v), out);
  } else if constexpr (std::is_same_v<V, decimal::Decimal>) {
    out.push_back('"');
    v.AppendTo(out);
    out.push_back('"');
  } else if constexpr (std::is_same_v<V, timeutil::TimePoint>) {
    WriteTime(v, out);
  } else if constexpr (std::is_same_v<V, date::year_month_day>) {
    WriteDate(v, out);
  } else if constexpr (std::is_same_v<V, Null>) {
    out += "null";
  } else if constexpr (std::is_same_v<V, boost::json::value>) {
    Write(v, out);
  } else if constexpr (std::is_same_v<V, RawJSON>) {
    WriteRaw(v.text, out);
  } else if constexpr (detail::IsOptional<V>::value) {
    if (v) {
      WriteValue(*v, out, ctx);
    } else {
      out += "null";
    }
  } else if constexpr (detail::IsField<V>::value) {
    if (v.Given()) {
      WriteValue(v.value, out, ctx);
    } else {
      out += "null";
    }
  } else if constexpr (detail::IsVector<V>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      WriteValue(e, out, ctx);
    }
    out.push_back(']');
  } else if constexpr (detail::IsMap<V>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      WriteString(std::string_view(key), out);  // keys are data: escaped
      out.push_back(':');
      WriteValue(e, out, ctx);
    }
    out.push_back('}');
  } else if constexpr (Described<V>) {
    WriteRecord(v, out, ctx);
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this member type");
  }
}

// The JSON text of a value.
template <class V>
std::string ToJSON(const V& v, const WriteContext* ctx = nullptr) {
  std::string out;
  WriteValue(v, out, ctx);
  return out;
}

// ---- reading request bodies ----------------------------------------------

template <Described T>
void ReadRecord(const Object& o, T& out);

namespace detail {

// Reads one member of o into dst; absent and null leave dst as it is
// (Field and optional record which one it was). With `indexed`, the paths of
// array elements carry their index.
template <class V>
void ReadMember(const Object& o, std::string_view key, V& dst,
                [[maybe_unused]] bool indexed = false) {
  if constexpr (IsField<V>::value) {
    const boost::json::value* raw = o.Raw(key);
    if (!raw) {
      dst.state = V::State::kAbsent;
    } else if (raw->is_null()) {
      dst.state = V::State::kNull;
    } else {
      ReadMember(o, key, dst.value, indexed);
      dst.state = V::State::kGiven;
    }
  } else if constexpr (IsOptional<V>::value) {
    if (!o.Given(key)) {
      dst.reset();
      return;
    }
    typename V::value_type v{};
    ReadMember(o, key, v, indexed);
    dst = std::move(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    if (auto v = o.Bool(key)) dst = *v;
  } else if constexpr (std::is_integral_v<V>) {
    if (auto v = o.Int(key)) {
      if (*v < static_cast<int64_t>(std::numeric_limits<V>::min()) ||
          (*v > 0 && static_cast<uint64_t>(*v) > static_cast<uint64_t>(std::numeric_limits<V>::max()))) {
        throw TypeError(o.PathOf(key));
      }
      dst = static_cast<V>(*v);
    }
  } else if constexpr (std::is_floating_point_v<V>) {
    if (auto v = o.Number(key)) dst = static_cast<V>(*v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (auto v = o.String(key)) dst = std::move(*v);
  } else if constexpr (std::is_same_v<V, decimal::Decimal>) {
    if (auto v = ReadDecimal(o, key)) dst = *v;
  } else if constexpr (std::is_same_v<V, boost::json::value>) {
    if (const auto* raw = o.Raw(key)) dst = *raw;
  } else if constexpr (IsVector<V>::value) {
    const boost::json::array* arr = o.Array(key);
    if (!arr) return;
    using E = typename V::value_type;
    const std::string base = o.PathOf(key);
    dst.clear();
    dst.reserve(arr->size());
    std::string indexed_path;
    for (const auto& elem : *arr) {
      if (indexed) indexed_path = base + "." + std::to_string(dst.size());
      const std::string& path = indexed ? indexed_path : base;
      if constexpr (Described<E>) {
        E e{};
        ReadRecord(ElemObject(elem, path), e);
        dst.push_back(std::move(e));
      } else if constexpr (std::is_same_v<E, std::string>) {
        dst.push_back(ElemString(elem, path));
      } else if constexpr (std::is_integral_v<E> && !std::is_same_v<E, bool>) {
        int64_t v = ElemInt(elem, path);
        if (v < static_cast<int64_t>(std::numeric_limits<E>::min()) ||
            (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<E>::max()))) {
          throw TypeError(path);
        }
        dst.push_back(static_cast<E>(v));
      } else {
        static_assert(sizeof(E) == 0, "no body reader for this element type");
      }
    }
  } else if constexpr (IsMap<V>::value) {
    // Each member is read as the mapped type, its path "key.member"; a null
    // member leaves the default (false for flags).
    auto sub = o.Obj(key);
    if (!sub) return;
    dst.clear();
    for (const auto& kv : sub->Get()) {
      std::string k(kv.key());
      typename V::mapped_type e{};
      ReadMember(*sub, k, e);
      dst.insert_or_assign(std::move(k), std::move(e));
    }
  } else if constexpr (Described<V>) {
    if (auto sub = o.Obj(key)) ReadRecord(*sub, dst);
  } else {
    static_assert(sizeof(V) == 0, "no body reader for this member type");
  }
}

// A decimal member under the NamedDecimal rule.
template <class V>
void ReadNamedDecimal(const Object& o, std::string_view key, V& dst) {
  static_assert(std::is_same_v<V, decimal::Decimal> ||
                    std::is_same_v<V, std::optional<decimal::Decimal>>,
                "NamedDecimal applies to decimal members only");
  auto text = o.NumberText(key);
  if (!text) {
    if constexpr (IsOptional<V>::value) dst.reset();
    return;
  }
  auto d = decimal::Decimal::TryParse(*text);
  if (!d) throw TypeError(o.PathOf(key));
  dst = *d;
}

// Integer members, however wrapped, under the IntegerLiteral rule.
template <class V>
constexpr bool IntegerMember() {
  if constexpr (IsOptional<V>::value) {
    return IntegerMember<typename V::value_type>();
  } else if constexpr (IsField<V>::value) {
    return IntegerMember<decltype(V::value)>();
  } else {
    return std::is_integral_v<V> && !std::is_same_v<V, bool>;
  }
}

// The free-text bound on a string member, however it is wrapped.
template <class V>
void CheckFreeTextMember(const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    CheckFreeText(v);
  } else if constexpr (IsOptional<V>::value) {
    if (v) CheckFreeTextMember(*v);
  } else if constexpr (IsField<V>::value) {
    if (v.Given()) CheckFreeTextMember(v.value);
  } else {
    static_assert(sizeof(V) == 0, "FreeText applies to text members only");
  }
}

// A decimal member under the Scale rule, however it is wrapped.
template <class V>
void RoundMember(V& v, int32_t places) {
  if constexpr (std::is_same_v<V, decimal::Decimal>) {
    v = RoundToScale(v, places);
  } else if constexpr (IsOptional<V>::value) {
    if (v) RoundMember(*v, places);
  } else if constexpr (IsField<V>::value) {
    if (v.Given()) RoundMember(v.value, places);
  } else if constexpr (IsVector<V>::value) {
    for (auto& e : v) RoundMember(e, places);
  } else {
    static_assert(sizeof(V) == 0, "Scale applies to decimal members only");
  }
}

// One member as the body reader sees it; as with writing, the reading goes
// through functions shared by every member of the same type.
struct ReadSpec {
  std::string_view key;
  bool integer_literal = false;
  bool indexed_paths = false;
  void (*read)(const Object& o, std::string_view key, void* dst, bool indexed) = nullptr;
  void (*check)(const void* v) = nullptr;  // the free-text bound
  void (*round)(void* v, int32_t places) = nullptr;  // the column's scale
  int32_t scale = -1;
};

// Reads the members at dst[i] from o (describe.cpp).
void ReadMembers(const ReadSpec* specs, size_t n, const Object& o, void* const* dst);

template <class V>
void ReadErased(const Object& o, std::string_view key, void* dst, bool indexed) {
  ReadMember(o, key, *static_cast<V*>(dst), indexed);
}

template <class V>
void ReadNamedDecimalErased(const Object& o, std::string_view key, void* dst, bool) {
  ReadNamedDecimal(o, key, *static_cast<V*>(dst));
}

template <class V>
void CheckFreeTextErased(const void* v) {
  CheckFreeTextMember(*static_cast<const V*>(v));
}

template <class V>
void RoundErased(void* v, int32_t places) {
  RoundMember(*static_cast<V*>(v), places);
}

#define JSONX_COMMON_MEMBER(V)                                                              \
  extern template void ReadErased<V>(const Object&, std::string_view, void*, bool);         \
  extern template void ReadErased<std::optional<V>>(const Object&, std::string_view, void*, \
                                                    bool);
JSONX_COMMON_READ_MEMBERS(JSONX_COMMON_MEMBER)
#undef JSONX_COMMON_MEMBER

template <class T, class D>
constexpr ReadSpec ReadSpecOf() {
  constexpr Rule rule = kRule<T, D>;
  using V = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
  ReadSpec s{rule.key, rule.integer_literal, rule.indexed_paths, nullptr, nullptr};
  if constexpr (rule.integer_literal) {
    static_assert(IntegerMember<V>(), "IntegerLiteral applies to integer members only");
  }
  if constexpr (rule.named_decimal) {
    s.read = &ReadNamedDecimalErased<V>;
  } else {
    s.read = &ReadErased<V>;
  }
  if constexpr (rule.free_text) s.check = &CheckFreeTextErased<V>;
  if constexpr (rule.scale >= 0) {
    s.round = &RoundErased<V>;
    s.scale = rule.scale;
  }
  return s;
}

template <class T>
struct Reader {
  static constexpr auto kSpecs = []<template <class...> class L, class... D>(L<D...>) {
    return std::array<ReadSpec, sizeof...(D)>{ReadSpecOf<T, D>()...};
  }(Members<T>{});

  static void Read(const Object& o, T& out) {
    const auto dst = []<template <class...> class L, class... D>(T& rec, L<D...>) {
      return std::array<void*, sizeof...(D)>{static_cast<void*>(&(rec.*D::pointer))...};
    }(out, Members<T>{});
    ReadMembers(kSpecs.data(), kSpecs.size(), o, dst.data());
  }
};

}  // namespace detail

// Fills the described members of out from o; members absent from the body
// keep their value. A value of the wrong JSON type throws TypeError naming the
// member path ("items.product_id"); a record in the wrong place ShapeError.
template <Described T>
void ReadRecord(const Object& o, T& out) {
  static_assert(detail::RulesNameMembers<T>(), "a JSONRules entry names no member of the record");
  detail::Reader<T>::Read(o, out);
}

// The body as a record: null reads as an empty object (every member default),
// anything but an object throws ShapeError.
template <Described T>
T Read(const boost::json::value& body) {
  T out{};
  if (body.is_null()) return out;
  ReadRecord(Object::Root(body), out);
  return out;
}

}  // namespace jsonx

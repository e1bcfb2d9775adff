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
// null), boost::json::value (as is), described records, std::optional,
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
  bool found = false;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    if (std::string_view(decltype(d)::name) == name) found = true;
  });
  return found;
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

template <Described T>
void WriteRecord(const T& r, std::string& out, const WriteContext* ctx = nullptr) {
  static_assert(detail::RulesNameMembers<T>(), "a JSONRules entry names no member of the record");
  out.push_back('{');
  bool first = true;
  boost::mp11::mp_for_each<detail::Members<T>>([&](auto d) {
    using D = decltype(d);
    static constexpr Rule rule = detail::RuleFor<T>(D::name);
    static_assert(detail::PlainKey(rule.key), "a JSON key that needs escaping");
    if constexpr (rule.write_only) return;
    if constexpr (!rule.permission.empty()) {
      if (!ctx || !ctx->allowed || !ctx->allowed(rule.permission)) return;
    }
    const auto& v = r.*D::pointer;
    if constexpr (rule.omit_empty) {
      if (detail::IsEmpty(v)) return;
    }
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(rule.key);
    out += "\":";
    if constexpr (rule.empty_when_null) {
      static_assert(std::is_same_v<std::remove_cvref_t<decltype(v)>, std::optional<std::string>>,
                    "EmptyWhenNull applies to optional text members only");
      WriteString(v ? std::string_view(*v) : std::string_view(), out);
    } else {
      WriteValue(v, out, ctx);
    }
  });
  out.push_back('}');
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

}  // namespace detail

// Fills the described members of out from o; members absent from the body
// keep their value. A value of the wrong JSON type throws TypeError naming the
// member path ("items.product_id"); a record in the wrong place ShapeError.
template <Described T>
void ReadRecord(const Object& o, T& out) {
  static_assert(detail::RulesNameMembers<T>(), "a JSONRules entry names no member of the record");
  boost::mp11::mp_for_each<detail::Members<T>>([&](auto d) {
    using D = decltype(d);
    static constexpr Rule rule = detail::RuleFor<T>(D::name);
    if constexpr (rule.integer_literal) {
      static_assert(detail::IntegerMember<std::remove_cvref_t<decltype(out.*D::pointer)>>(),
                    "IntegerLiteral applies to integer members only");
      // The number reader takes a whole double; only literals pass here.
      const boost::json::value* raw = o.Raw(rule.key);
      if (raw && raw->is_double()) throw TypeError(o.PathOf(rule.key));
    }
    if constexpr (rule.named_decimal) {
      detail::ReadNamedDecimal(o, rule.key, out.*D::pointer);
    } else {
      detail::ReadMember(o, rule.key, out.*D::pointer, rule.indexed_paths);
    }
    if constexpr (rule.free_text) detail::CheckFreeTextMember(out.*D::pointer);
  });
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

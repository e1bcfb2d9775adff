#pragma once
// Described records (BOOST_DESCRIBE_STRUCT) filled from result rows by column
// name. The columns of a result are matched to the members once per result,
// before any row is read: a member without a column, a column without a
// member, or a column whose type the member cannot hold throws ErrScan naming
// the record, the member and the column, so a statement and its record that
// drift apart fail the first time the statement runs, never with a default.
// NULL is allowed only for std::optional members.
//
// Members filled after the read (totals, nested lists, derived flags) are
// named beside the description; the scan leaves them at their defaults and a
// column of that name is an error like any column without a member:
//
//   constexpr auto ComputedMembers(const Line*) {
//     return std::array<std::string_view, 1>{"value"};
//   }
//
//   struct Option { int64_t id; std::string code; std::optional<decimal::Decimal> latitude; };
//   BOOST_DESCRIBE_STRUCT(Option, (), (id, code, latitude))
//   std::vector<Option> v = database::ScanAll<Option>(db.Query(kListOptions));
//   std::optional<Option> o = database::ScanFirst<Option>(db.Query(kGetOption, id));
//
// Member types: bool, int16_t/int32_t/int64_t, double, std::string (text,
// varchar, char, uuid, json, enum and other text-like columns), decimal::Decimal
// (numeric and integer columns, and numerics sent as text), timeutil::TimePoint
// (timestamptz, or bigint microseconds since the epoch for statements that send
// times that way), date::year_month_day (date), and std::optional of each.
// Include this header only in repositories: the templates stay out of the
// headers every file includes.
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/database/result.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {

enum class ColumnKind { kBool, kInt16, kInt32, kInt64, kDouble, kText, kNumeric, kTime, kDate };

namespace scan {

// Whether a column of type `oid` can be read into a member of `kind`.
bool Fits(ColumnKind kind, uint32_t oid);
[[noreturn]] void ThrowPlan(std::string_view record, std::string_view member,
                            std::string_view column, std::string_view problem);
[[noreturn]] void ThrowNull(std::string_view record, std::string_view member,
                            std::string_view column);
// timestamptz text as the server sends it ("2024-05-01 10:20:30.123456+07").
timeutil::TimePoint ParseTimestamp(std::string_view text);
// A timestamptz cell, or a bigint cell of microseconds since the epoch.
timeutil::TimePoint ReadTime(const Result& res, int row, int col);
date::year_month_day ParseDate(std::string_view text);
decimal::Decimal ParseNumeric(std::string_view text);

template <class T>
struct Optional : std::false_type {
  using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class V>
constexpr ColumnKind KindOf() {
  if constexpr (std::is_same_v<V, bool>) {
    return ColumnKind::kBool;
  } else if constexpr (std::is_same_v<V, int16_t>) {
    return ColumnKind::kInt16;
  } else if constexpr (std::is_same_v<V, int32_t>) {
    return ColumnKind::kInt32;
  } else if constexpr (std::is_same_v<V, int64_t>) {
    return ColumnKind::kInt64;
  } else if constexpr (std::is_same_v<V, double>) {
    return ColumnKind::kDouble;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return ColumnKind::kText;
  } else if constexpr (std::is_same_v<V, decimal::Decimal>) {
    return ColumnKind::kNumeric;
  } else if constexpr (std::is_same_v<V, timeutil::TimePoint>) {
    return ColumnKind::kTime;
  } else if constexpr (std::is_same_v<V, date::year_month_day>) {
    return ColumnKind::kDate;
  } else {
    static_assert(sizeof(V) == 0, "no column reader for this member type");
  }
}

// "warehouses::Option" for T = warehouses::Option.
template <class T>
constexpr std::string_view RecordName() {
  std::string_view f = __PRETTY_FUNCTION__;
  auto start = f.find("T = ") + 4;
  auto end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}

// Worked out while compiling: called at run time, the search of the function
// name cost a few hundred instructions on every row.
template <class T>
inline constexpr std::string_view kRecordName = RecordName<T>();

template <class T>
using Members =
    boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class T>
constexpr auto ComputedOf() {
  if constexpr (requires { ComputedMembers(static_cast<const T*>(nullptr)); }) {
    return ComputedMembers(static_cast<const T*>(nullptr));
  } else {
    return std::array<std::string_view, 0>{};
  }
}

template <class T>
constexpr bool Computed(std::string_view member) {
  for (std::string_view c : ComputedOf<T>()) {
    if (c == member) return true;
  }
  return false;
}

// Every computed name is a member of T (a misspelt name must not pass).
template <class T>
constexpr bool ComputedNameMembers() {
  for (std::string_view c : ComputedOf<T>()) {
    const bool found = []<template <class...> class L, class... D>(
                           [[maybe_unused]] std::string_view n, L<D...>) {
      return ((std::string_view(D::name) == n) || ...);
    }(c, Members<T>{});
    if (!found) return false;
  }
  return true;
}

// One member as the row reader sees it: the C++ type behind `kind` (optional
// or not) is fixed, so the reading itself is plain code in scan.cpp and each
// record adds only a small table.
struct MemberSpec {
  std::string_view name;
  ColumnKind kind = ColumnKind::kText;
  bool optional = false;
  bool computed = false;
};

// cols[i] = the column of member i (unused for computed members); throws
// ErrScan for a missing, surplus or unfitting column.
void MatchColumns(const Result& res, std::string_view record, const MemberSpec* specs, size_t n,
                  int* cols);
// Fills the member at dst[i] (of the type specs[i] names) from the row.
void ReadRow(const Result& res, int row, std::string_view record, const MemberSpec* specs,
             size_t n, const int* cols, void* const* dst);

template <class T, class D>
constexpr MemberSpec SpecOf() {
  if constexpr (Computed<T>(D::name)) {
    return MemberSpec{D::name, ColumnKind::kText, false, true};
  } else {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
    return MemberSpec{D::name, KindOf<typename Optional<M>::type>(), Optional<M>::value, false};
  }
}

template <class T>
inline constexpr auto kSpecs = []<template <class...> class L, class... D>(L<D...>) {
  return std::array<MemberSpec, sizeof...(D)>{SpecOf<T, D>()...};
}(Members<T>{});

// The columns of a record's members as matched for a result of `shape`
// (Result::Shape) on this thread, or nullptr; and keeping them for the next
// result of that shape. `record` tells the records apart (its kSpecs).
const int* KnownColumns(uint64_t shape, const void* record);
void KeepColumns(uint64_t shape, const void* record, const int* cols, size_t n);

// The column of each member, found and checked once per statement: a result
// of a shape already matched on this thread takes the columns found then; any
// other is matched and checked afresh.
template <class T>
class Plan {
 public:
  static constexpr size_t kMembers = boost::mp11::mp_size<Members<T>>::value;

  explicit Plan(const Result& res) {
    static_assert(ComputedNameMembers<T>(),
                  "a ComputedMembers entry names no member of the record");
    const uint64_t shape = res.Shape();
    const void* record = &kSpecs<T>;
    if (shape != 0) {
      if (const int* known = KnownColumns(shape, record)) {
        std::copy(known, known + kMembers, cols_.begin());
        return;
      }
    }
    MatchColumns(res, kRecordName<T>, kSpecs<T>.data(), kMembers, cols_.data());
    if (shape != 0) KeepColumns(shape, record, cols_.data(), kMembers);
  }

  T Read(const Result& res, int row) const {
    T out{};
    ReadInto(res, row, out);
    return out;
  }

  // Fills a record made by the caller (where it is to stay: no move after).
  void ReadInto(const Result& res, int row, T& out) const {
    const auto dst = []<template <class...> class L, class... D>(T& o, L<D...>) {
      return std::array<void*, sizeof...(D)>{static_cast<void*>(&(o.*D::pointer))...};
    }(out, Members<T>{});
    ReadRow(res, row, kRecordName<T>, kSpecs<T>.data(), kMembers, cols_.data(), dst.data());
  }

 private:
  std::array<int, kMembers> cols_{};
};

}  // namespace scan

template <class T>
concept ScannableRecord = boost::describe::has_describe_members<T>::value;

// Every row, in order.
// Rows are read in place: a record read into a temporary and moved into the
// vector cost a move and a destruction per row, and their code in every
// caller for every record type.
template <ScannableRecord T>
std::vector<T> ScanAll(const Result& res) {
  scan::Plan<T> plan(res);
  std::vector<T> out(static_cast<size_t>(res.Rows()));
  for (int r = 0; r < res.Rows(); ++r) plan.ReadInto(res, r, out[static_cast<size_t>(r)]);
  return out;
}

// The first row; nullopt when there is none (the columns are checked anyway).
template <ScannableRecord T>
std::optional<T> ScanFirst(const Result& res) {
  scan::Plan<T> plan(res);
  std::optional<T> out;
  if (res.Rows() == 0) return out;
  plan.ReadInto(res, 0, out.emplace());
  return out;
}

// One row of a result.
template <ScannableRecord T>
T Scan(const Row& row) {
  scan::Plan<T> plan(row.Source());
  return plan.Read(row.Source(), row.Index());
}

}  // namespace database

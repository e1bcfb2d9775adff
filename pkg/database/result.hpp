#pragma once
// Bound parameters and query results. Every value travels as text: parameters
// are converted with ToParam, columns are read with typed getters; NULL is
// std::nullopt on both sides.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

extern "C" {
typedef struct pg_result PGresult;
}

namespace database {

// One bound parameter ($1, $2, ...) in text form; an empty value is SQL NULL.
struct Param {
  std::optional<std::string> value;
};

Param ToParam(std::string_view v);
Param ToParam(const std::string& v);
Param ToParam(std::string&& v);
Param ToParam(const char* v);  // nullptr is NULL
Param ToParam(bool v);
Param ToParam(double v);
Param ToParam(std::nullopt_t);
inline Param ToParam(Param p) { return p; }

// Every integer type but bool and the character types.
template <class T>
concept BindableInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                          !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                          !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
Param IntegerParam(int64_t v);
Param IntegerParam(uint64_t v);
template <BindableInteger T>
Param ToParam(T v) {
  if constexpr (std::is_signed_v<T>) {
    return IntegerParam(static_cast<int64_t>(v));
  } else {
    return IntegerParam(static_cast<uint64_t>(v));
  }
}

// Hook for other packages, part 1: a type with a String() method (e.g. a
// decimal) binds as that text. Part 2: an overload `database::Param
// ToParam(const T&)` declared in T's own namespace is found by argument-
// dependent lookup.
template <class T>
requires requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
}
Param ToParam(const T& v) { return Param{std::string(v.String())}; }

template <class T>
Param ToParam(const std::optional<T>& v);

template <class T>
concept Bindable = requires(const T& v) {
  { ToParam(v) } -> std::same_as<Param>;
};

template <class T>
Param ToParam(const std::optional<T>& v) {
  if (!v) return Param{};
  return ToParam(*v);
}

class Row;

// Owns a PGresult. Rows and columns are counted from 0.
class Result {
 public:
  Result() noexcept = default;
  explicit Result(PGresult* res, uint64_t shape = 0) noexcept : res_(res), shape_(shape) {}
  Result(Result&& other) noexcept
      : res_(std::exchange(other.res_, nullptr)), shape_(std::exchange(other.shape_, 0)) {}
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();

  int Rows() const noexcept;
  int Columns() const noexcept;
  // Rows touched by INSERT/UPDATE/DELETE/SELECT..., 0 for other commands.
  int64_t RowsAffected() const noexcept;
  // The command tag, e.g. "INSERT 0 1" or "COMMIT".
  std::string_view CommandTag() const noexcept;
  std::string_view ColumnName(int col) const;
  // Throws ErrScan when the result has no such column.
  int ColumnIndex(std::string_view name) const;
  // The type OID PostgreSQL sent for the column (20 int8, 1700 numeric, ...).
  uint32_t ColumnType(int col) const;

  bool IsNull(int row, int col) const;
  // The raw text; empty for NULL.
  std::string_view Text(int row, int col) const;

  // Typed getters throw ErrScan for NULL or text of another type.
  std::string String(int row, int col) const;
  int64_t Int64(int row, int col) const;
  int32_t Int32(int row, int col) const;
  bool Bool(int row, int col) const;
  double Double(int row, int col) const;
  std::optional<std::string> OptionalString(int row, int col) const;
  std::optional<int64_t> OptionalInt64(int row, int col) const;
  std::optional<int32_t> OptionalInt32(int row, int col) const;
  std::optional<bool> OptionalBool(int row, int col) const;
  std::optional<double> OptionalDouble(int row, int col) const;

  bool IsNull(int row, std::string_view col) const { return IsNull(row, ColumnIndex(col)); }
  std::string_view Text(int row, std::string_view col) const { return Text(row, ColumnIndex(col)); }
  std::string String(int row, std::string_view col) const { return String(row, ColumnIndex(col)); }
  int64_t Int64(int row, std::string_view col) const { return Int64(row, ColumnIndex(col)); }
  int32_t Int32(int row, std::string_view col) const { return Int32(row, ColumnIndex(col)); }
  bool Bool(int row, std::string_view col) const { return Bool(row, ColumnIndex(col)); }
  double Double(int row, std::string_view col) const { return Double(row, ColumnIndex(col)); }
  std::optional<std::string> OptionalString(int row, std::string_view col) const {
    return OptionalString(row, ColumnIndex(col));
  }
  std::optional<int64_t> OptionalInt64(int row, std::string_view col) const {
    return OptionalInt64(row, ColumnIndex(col));
  }
  std::optional<int32_t> OptionalInt32(int row, std::string_view col) const {
    return OptionalInt32(row, ColumnIndex(col));
  }
  std::optional<bool> OptionalBool(int row, std::string_view col) const {
    return OptionalBool(row, ColumnIndex(col));
  }
  std::optional<double> OptionalDouble(int row, std::string_view col) const {
    return OptionalDouble(row, ColumnIndex(col));
  }

  // A view of one row; valid while this result lives.
  Row operator[](int row) const;

  class Iterator;
  Iterator begin() const;
  Iterator end() const;

  PGresult* Raw() const noexcept { return res_; }
  // Results of the same nonzero shape have the same columns (names, types,
  // order): they come from one prepared statement of one session, whose row
  // description the server never changes (it fails the statement instead).
  // 0 when nothing is known.
  uint64_t Shape() const noexcept { return shape_; }

 private:
  PGresult* res_ = nullptr;
  uint64_t shape_ = 0;
};

// One row of a result with the same getters by column. A Row from
// Result::operator[] is a view; a Row from QueryRow owns its result.
class Row {
 public:
  Row(const Result& result, int row) noexcept : res_(&result), row_(row) {}
  Row(Result&& owned, int row) noexcept : owned_(std::move(owned)), res_(&owned_), row_(row) {}
  Row(Row&& other) noexcept;
  Row& operator=(Row&& other) noexcept;
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  int Columns() const noexcept { return res_->Columns(); }
  std::string_view ColumnName(int col) const { return res_->ColumnName(col); }
  int ColumnIndex(std::string_view name) const { return res_->ColumnIndex(name); }

  template <class C>
  bool IsNull(C col) const {
    return res_->IsNull(row_, col);
  }
  template <class C>
  std::string_view Text(C col) const {
    return res_->Text(row_, col);
  }
  template <class C>
  std::string String(C col) const {
    return res_->String(row_, col);
  }
  template <class C>
  int64_t Int64(C col) const {
    return res_->Int64(row_, col);
  }
  template <class C>
  int32_t Int32(C col) const {
    return res_->Int32(row_, col);
  }
  template <class C>
  bool Bool(C col) const {
    return res_->Bool(row_, col);
  }
  template <class C>
  double Double(C col) const {
    return res_->Double(row_, col);
  }
  template <class C>
  std::optional<std::string> OptionalString(C col) const {
    return res_->OptionalString(row_, col);
  }
  template <class C>
  std::optional<int64_t> OptionalInt64(C col) const {
    return res_->OptionalInt64(row_, col);
  }
  template <class C>
  std::optional<int32_t> OptionalInt32(C col) const {
    return res_->OptionalInt32(row_, col);
  }
  template <class C>
  std::optional<bool> OptionalBool(C col) const {
    return res_->OptionalBool(row_, col);
  }
  template <class C>
  std::optional<double> OptionalDouble(C col) const {
    return res_->OptionalDouble(row_, col);
  }

  int Index() const noexcept { return row_; }
  const Result& Source() const noexcept { return *res_; }

 private:
  Result owned_;
  const Result* res_;
  int row_;
};

class Result::Iterator {
 public:
  Iterator(const Result* res, int row) : res_(res), row_(row) {}
  Row operator*() const { return Row(*res_, row_); }
  Iterator& operator++() {
    ++row_;
    return *this;
  }
  bool operator==(const Iterator& other) const { return row_ == other.row_; }

 private:
  const Result* res_;
  int row_;
};

inline Row Result::operator[](int row) const { return Row(*this, row); }
inline Result::Iterator Result::begin() const { return Iterator(this, 0); }
inline Result::Iterator Result::end() const { return Iterator(this, Rows()); }

}  // namespace database

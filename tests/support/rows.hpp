#pragma once

#include <cstdint>
#include <string_view>

namespace testdb {

// The id that a one-row statement (an INSERT … RETURNING id) answers.
template <class DB, class... Args>
int64_t InsertID(DB& db, std::string_view sql, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return db.QueryRow(sql).Int64(0);
  } else {
    return db.QueryRow(sql, args...).Int64(0);
  }
}

}  // namespace testdb

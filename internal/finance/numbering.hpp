#pragma once
// The document-number port the finance flows draw their counters from.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace database {
class DBTX;
}

namespace finance {

// The next counter of a key in a bucket, drawn on the given handle (so it
// rolls back with the caller), or on the pool alone when none is given.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

}  // namespace finance

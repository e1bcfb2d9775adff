#pragma once
// The one sequence adapter that every numbering service receives as its Seq
// port: draws on the caller's handle when one is passed (so the counter rolls
// back with the caller's transaction), otherwise on the pool, committing at once.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace app {

class KVSeq {
 public:
  explicit KVSeq(std::shared_ptr<database::DBTX> pool);

  // The next counter of the key in the bucket, which is used as given.
  // Throws errors::Error "seq <key>: <cause>".
  int64_t Sequence(std::string_view key, date::year_month_day bucket,
                   database::DBTX* handle = nullptr) const;
  // `count` consecutive counters of the key in one draw; the first of them.
  int64_t Block(std::string_view key, date::year_month_day bucket, int64_t count,
                database::DBTX* handle = nullptr) const;

 private:
  std::shared_ptr<database::DBTX> pool_;
};

// The Seq port that the numbering services take, over the shared counters.
using SeqPort =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;
SeqPort SequencePort(std::shared_ptr<const KVSeq> seq);
// The same a block at a time, for a service that numbers several lines at once.
using SeqBlockPort = std::function<int64_t(std::string_view key, date::year_month_day bucket,
                                           int64_t count, database::DBTX* db)>;
SeqBlockPort SequenceBlockPort(std::shared_ptr<const KVSeq> seq);

// The warehouse deposits' numbering port: the month bucket of the instant on
// the business clock, drawn on the pool.
using MonthSequencer = std::function<int64_t(std::string_view key, timeutil::TimePoint at)>;
MonthSequencer DepositMonthSequencer(std::shared_ptr<const KVSeq> seq,
                                     timeutil::BusinessClock clock);

}  // namespace app

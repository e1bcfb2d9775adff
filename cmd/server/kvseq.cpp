/*
 * Draws document counters through the seq package, on the caller's handle if there is one and on
 * the pool otherwise. The port functions wrap a shared KVSeq in closures that hold a reference to
 * it, so the sequence lives as long as a port made from it.
 */
#include "cmd/server/kvseq.hpp"

#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"

namespace app {

KVSeq::KVSeq(std::shared_ptr<database::DBTX> pool) : pool_(std::move(pool)) {}

int64_t KVSeq::Sequence(std::string_view key, date::year_month_day bucket,
                        database::DBTX* handle) const {
  return seq::Next(handle ? *handle : *pool_, key, bucket);
}

int64_t KVSeq::Block(std::string_view key, date::year_month_day bucket, int64_t count,
                     database::DBTX* handle) const {
  return seq::NextBlock(handle ? *handle : *pool_, key, bucket, count);
}

SeqPort SequencePort(std::shared_ptr<const KVSeq> seq) {
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                                database::DBTX* db) { return seq->Sequence(key, bucket, db); };
}

SeqBlockPort SequenceBlockPort(std::shared_ptr<const KVSeq> seq) {
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket, int64_t count,
                                database::DBTX* db) { return seq->Block(key, bucket, count, db); };
}

MonthSequencer DepositMonthSequencer(std::shared_ptr<const KVSeq> seq,
                                     timeutil::BusinessClock clock) {
  return [seq = std::move(seq), clock = std::move(clock)](std::string_view key,
                                                          timeutil::TimePoint at) {
    // The instant becomes a local date before it is cut to its month, so near midnight the
    // business clock decides the month; 15 April 2026 draws from the bucket 2026-04-01.
    return seq->Sequence(key, seq::MonthStart(clock.LocalDate(at)));
  };
}

}  // namespace app

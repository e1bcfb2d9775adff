#pragma once
// A statement that must commit with the write it belongs to. A request that
// writes under an Idempotency-Key registers the insert of the key's record
// here; the first transaction of the calling coroutine that commits a write
// carries it in its COMMIT's round trip, so the record and the effect commit
// or vanish together (a restore, a failover) without the handler's help.
//
// The statement is a SELECT of a boolean: true when it wrote its row, false
// when the transaction had written nothing yet (a read, or a read-only
// transaction), in which case a later commit carries it.
#include <string>
#include <string_view>
#include <vector>

#include "pkg/database/result.hpp"

namespace database {

// Written to stderr under the checks (ERP_DB_CHECK_RECORDED_WRITES, on in the test
// suites): a request whose key's record waits for its write's commit sends a
// change of rows on the pool, outside any transaction, where the record cannot
// follow.
inline constexpr const char* kWriteWithoutRecord =
    "database: a write outside a transaction while the request's idempotency record waits for "
    "one (make the write in a transaction)";

class CommitNote {
 public:
  // Registered for the calling coroutine (or thread) until destroyed.
  // `constraint`: the unique constraint whose violation means another
  // request committed the same note first.
  CommitNote(std::string_view sql, std::vector<Param> params, std::string constraint);
  ~CommitNote();
  CommitNote(const CommitNote&) = delete;
  CommitNote& operator=(const CommitNote&) = delete;

  // A transaction committed with the note's row.
  bool Written() const noexcept { return written_; }
  // A commit failed on the note's constraint: someone else holds the row, and
  // that transaction's work was rolled back.
  bool Refused() const noexcept { return refused_; }

  // For the transaction that carries it.
  std::string_view Sql() const noexcept { return sql_; }
  const std::vector<Param>& Params() const noexcept { return params_; }
  const std::string& Constraint() const noexcept { return constraint_; }
  void MarkWritten() noexcept { written_ = true; }
  void MarkRefused() noexcept { refused_ = true; }

 private:
  std::string_view sql_;
  std::vector<Param> params_;
  std::string constraint_;
  const void* owner_;
  bool written_ = false;
  bool refused_ = false;
};

// The note the caller's next commit carries, or nullptr.
CommitNote* PendingCommitNote();

}  // namespace database

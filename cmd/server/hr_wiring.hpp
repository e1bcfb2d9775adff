#pragma once
// Human resources as the composition root builds it: the repository over the
// pool, the service over the shared counters and the business clock with the
// payroll disbursement journal through accounting, and the one handler of
// /employees and /hr/....
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/hr/handler.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
class JournalService;
}
namespace database {
class Pool;
}

namespace app {

struct BuiltHR {
  std::shared_ptr<hr::Repository> repo;
  std::shared_ptr<hr::Service> service;
  std::shared_ptr<const hr::Handler> handler;
};

// The payslip's disbursement journal, created and posted on the payment's
// transaction as the "system" copy of the acting user (store scope kept):
// a cash disbursement from 1000.01.01 or 1000.01.02, else a bank one; salary
// expense 5000.02 debited and the paying account credited with the net, both
// in "KANTOR PUSAT"; dated the payment date, else today on the clock.
hr::DisbursementHook PostPayrollJournal(
    std::shared_ptr<const accounting::JournalService> accounting, timeutil::BusinessClock clock);

// Without accounting, payment posts no journal.
BuiltHR BuildHR(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                timeutil::BusinessClock clock,
                std::shared_ptr<const accounting::JournalService> accounting);

}  // namespace app

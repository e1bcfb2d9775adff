/*
 * Builds the HR repository, service and handler over one pool and supplies the closure that books
 * a payroll payment in accounting. The service is completed before the handler takes it: block
 * numbering is attached first, then the disbursement hook if accounting was given. The closure
 * creates and posts its journal on the transaction it is handed, so both steps stand or fall with
 * the payment, and it returns the journal number.
 */
#include "cmd/server/hr_wiring.hpp"

#include <cstdio>
#include <utility>

#include "cmd/server/accounting_refusal.hpp"
#include "internal/accounting/journals/service.hpp"
#include "pkg/database/database.hpp"

namespace app {

hr::DisbursementHook PostPayrollJournal(
    std::shared_ptr<const accounting::JournalService> accounting, timeutil::BusinessClock clock) {
  return [accounting = std::move(accounting), clock = std::move(clock)](
             const hr::Context& ctx, database::DBTX& tx, const hr::Payroll& p,
             const std::string& account, std::optional<int64_t> user_id) -> std::string {
    // The match is on the full code, so an account such as 1000.01.03 counts as a bank account.
    const std::string type = account == "1000.01.01" || account == "1000.01.02"
                                 ? "cash_disbursement"
                                 : "bank_disbursement";
    std::string description;
    if (!p.payroll_number.empty()) {
      description = "Pembayaran Gaji " + p.payroll_number + " (" + p.employee_name + ")";
    } else {
      char period[32];
      // A period of March 2026 gives " periode 03/2026", 16 characters, well inside the buffer; a
      // longer result would be cut, not overrun.
      std::snprintf(period, sizeof period, " periode %02d/%d", p.period_month, p.period_year);
      description = "Pembayaran Gaji " + p.employee_name + period;
    }
    // A payment date that is present but an empty string counts as absent.
    const std::string entry_date = p.payment_date && !p.payment_date->empty()
                                       ? *p.payment_date
                                       : timeutil::BusinessClock::FormatDate(clock.Today());
    // The journal types of the payer's own role do not limit a payment.
    const accounting::Context as_system =
        accounting::AsSystem(accounting::Context{ctx.user, ctx.token_id, ctx.scope});
    const decimal::Decimal zero;
    const std::vector<accounting::JournalLineInput> lines = {
        {"5000.02", "KANTOR PUSAT", p.net_salary, zero, description},
        {account, "KANTOR PUSAT", zero, p.net_salary, description},
    };
    return AsAccountingRefusal([&] {
      const accounting::JournalEntry made =
          accounting->CreateJournalOn(as_system, tx, user_id, type, entry_date, p.payroll_number,
                                      description, std::nullopt, "payroll", p.id, lines);
      accounting->PostJournalOn(as_system, tx, made.id, user_id);
      return made.journal_number;
    });
  };
}

BuiltHR BuildHR(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                timeutil::BusinessClock clock,
                std::shared_ptr<const accounting::JournalService> accounting) {
  BuiltHR b;
  b.repo = std::make_shared<hr::Repository>(pool);
  b.service =
      std::make_shared<hr::Service>(b.repo, SequencePort(seq), clock, hr::PoolTxOpener(pool));
  // The pointer is moved here because this is its last use; SequencePort above needs its own copy
  // first.
  b.service->WithSeqBlock([seq = std::move(seq)](std::string_view key,
                                                  date::year_month_day bucket, int64_t count) {
    // No handle is passed, so the block is drawn on the pool and stays used even if a surrounding
    // transaction rolls back.
    return seq->Block(key, bucket, count);
  });
  if (accounting) b.service->WithDisbursement(PostPayrollJournal(std::move(accounting), clock));
  b.handler = std::make_shared<const hr::Handler>(b.service);
  return b;
}

}  // namespace app

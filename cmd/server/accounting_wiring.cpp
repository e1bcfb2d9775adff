/*
 * Builds accounting's repositories, services and handlers over a database pool, mounts them under
 * the API group and lets stock counts book journals through the journal service. A journal request
 * from inventory goes through a port that copies its lines and context into accounting's types,
 * calls the service and hands back just the id and number. The journal and advance services share
 * one journal book, and with it one counter and one business clock. The handlers must be built
 * before the routes are mounted.
 */
#include "cmd/server/accounting_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/own_failure.hpp"
#include "cmd/server/report_lane.hpp"
#include "cmd/server/routes.hpp"
#include "internal/accounting/routes.hpp"
#include "internal/finance/periods/handler.hpp"
#include "pkg/database/database.hpp"

namespace app {
namespace {

// Translates between inventory's and accounting's types in both directions, so neither subsystem
// has to know the other's. It keeps no state beyond its share of the service.
class ServiceJournalPort : public inventory::JournalPort {
 public:
  explicit ServiceJournalPort(std::shared_ptr<const accounting::JournalService> svc)
      : svc_(std::move(svc)) {}

  inventory::JournalRef CreateJournal(const inventory::Context& ctx,
                                      std::optional<int64_t> created_by,
                                      const inventory::JournalInput& in) override {
    std::vector<accounting::JournalLineInput> lines;
    lines.reserve(in.lines.size());
    for (const inventory::JournalLineInput& l : in.lines) {
      // The values are matched to accounting's fields by position, so a reordering there must be
      // followed here, debit and credit above all.
      lines.push_back({l.account_code, l.department_code, l.debit, l.credit, l.description});
    }
    // The service is called inside AsOwnFailure so that what it throws passes through that wrapper
    // before reaching inventory.
    return AsOwnFailure([&]() -> inventory::JournalRef {
      accounting::Journal j =
          svc_->CreateJournal(From(ctx), created_by, in.journal_type, in.entry_date, in.reference,
                              in.description, in.store_id, in.source_type, in.source_id, lines);
      return {j.id, j.journal_number};
    });
  }

  inventory::JournalRef PostJournal(const inventory::Context& ctx, int64_t journal_id,
                                    std::optional<int64_t> posted_by) override {
    return AsOwnFailure([&]() -> inventory::JournalRef {
      accounting::Journal j = svc_->PostJournal(From(ctx), journal_id, posted_by);
      return {j.id, j.journal_number};
    });
  }

 private:
  // Carries over the user and the store limits of the person behind the request, so accounting
  // judges the journal by that person's scope. Other fields keep their defaults.
  static accounting::Context From(const inventory::Context& ctx) {
    accounting::Context out;
    out.user = ctx.user;
    out.scope = auth::NewStoreScope(ctx.store_ids);
    return out;
  }

  std::shared_ptr<const accounting::JournalService> svc_;
};

}  // namespace

std::shared_ptr<inventory::JournalPort> AccountingJournalPort(
    std::shared_ptr<const accounting::JournalService> svc) {
  return std::make_shared<ServiceJournalPort>(std::move(svc));
}

void InstallOpnameJournal(inventory::OpnameService& opnames,
                          std::shared_ptr<const accounting::JournalService> svc) {
  opnames.WithAccounting(
      inventory::PostOpnameAdjustmentJournal(AccountingJournalPort(std::move(svc))));
}

// Each call makes its own repository, service and handler, so a second ledger can run over a
// different pool.
std::shared_ptr<const accounting::LedgerHandler> BuildLedger(std::shared_ptr<database::Pool> pool) {
  return std::make_shared<const accounting::LedgerHandler>(
      std::make_shared<const accounting::LedgerService>(
          std::make_shared<accounting::LedgerRepository>(std::move(pool))));
}

BuiltAccounting BuildAccounting(std::shared_ptr<database::Pool> pool,
                                std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc) {
  // Hands tx on to Sequence unchanged, so the caller decides which transaction the number is drawn
  // on.
  accounting::Seq counter = [seq = std::move(seq)](
                                std::string_view key, date::year_month_day bucket,
                                database::DBTX* tx) { return seq->Sequence(key, bucket, tx); };
  auto book = std::make_shared<const accounting::JournalBook>(
      std::make_shared<accounting::BookRepository>(pool), std::move(counter), std::move(loc));
  BuiltAccounting b;
  b.journals = std::make_shared<const accounting::JournalService>(
      std::make_shared<accounting::JournalRepository>(pool), book);
  b.handlers.chart = std::make_shared<const accounting::ChartHandler>(
      std::make_shared<const accounting::ChartService>(
          std::make_shared<accounting::ChartRepository>(pool)));
  b.handlers.journals = std::make_shared<const accounting::JournalHandler>(b.journals);
  b.handlers.advances = std::make_shared<const accounting::AdvanceHandler>(
      std::make_shared<const accounting::AdvanceService>(
          std::make_shared<accounting::AdvanceRepository>(pool), book));
  b.handlers.ledger = BuildLedger(pool);
  return b;
}

// Checks the four handlers before a route is added, so a missing one stops the start with an
// exception instead of failing on a request. The periods and the report lane are optional;
// d.foundation must be set.
void MountAccounting(httpserver::Group& api, const APIDeps& d) {
  const AccountingHandlers& h = d.accounting;
  if (!h.chart || !h.journals || !h.advances || !h.ledger) {
    throw std::invalid_argument("route table: missing accounting handler");
  }
  accounting::RouteDeps deps{
      h.chart, h.journals, h.advances, h.ledger, d.auth, d.activity_log, d.foundation->idempotency};
  // The periods are finance's handlers under the accounting group.
  if (d.finance.periods) {
    // Captures shared pointers instead of d, so the handlers live as long as the callback does.
    deps.periods = [periods = d.finance.periods, idem = d.foundation->idempotency](
                       httpserver::Group& g) { finance::PeriodRoutes(g, periods, idem); };
  }
  if (d.reports.lane) deps.ledger_lane = d.reports.lane->Middleware();
  accounting::Routes(api, deps);
}

}  // namespace app

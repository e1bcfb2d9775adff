#include "cmd/server/accounting_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/routes.hpp"
#include "internal/finance/periods/handler.hpp"
#include "pkg/database/database.hpp"

namespace app {
namespace {

class ServiceJournalPort : public inventory::JournalPort {
 public:
  explicit ServiceJournalPort(std::shared_ptr<const accounting::Service> svc)
      : svc_(std::move(svc)) {}

  inventory::JournalRef CreateJournal(const inventory::Context& ctx,
                                      std::optional<int64_t> created_by,
                                      const inventory::JournalInput& in) override {
    std::vector<accounting::JournalLineInput> lines;
    lines.reserve(in.lines.size());
    for (const inventory::JournalLineInput& l : in.lines) {
      lines.push_back({l.account_code, l.department_code, l.debit, l.credit, l.description});
    }
    accounting::Journal j =
        svc_->CreateJournal(From(ctx), created_by, in.journal_type, in.entry_date, in.reference,
                            in.description, in.store_id, in.source_type, in.source_id, lines);
    return {j.id, j.journal_number};
  }

  inventory::JournalRef PostJournal(const inventory::Context& ctx, int64_t journal_id,
                                    std::optional<int64_t> posted_by) override {
    accounting::Journal j = svc_->PostJournal(From(ctx), journal_id, posted_by);
    return {j.id, j.journal_number};
  }

 private:
  static accounting::Context From(const inventory::Context& ctx) {
    accounting::Context out;
    out.user = ctx.user;
    out.scope = auth::NewStoreScope(ctx.store_ids);
    return out;
  }

  std::shared_ptr<const accounting::Service> svc_;
};

}  // namespace

std::shared_ptr<inventory::JournalPort> AccountingJournalPort(
    std::shared_ptr<const accounting::Service> svc) {
  return std::make_shared<ServiceJournalPort>(std::move(svc));
}

void InstallOpnameJournal(inventory::OpnameService& opnames,
                          std::shared_ptr<const accounting::Service> svc) {
  opnames.WithAccounting(
      inventory::PostOpnameAdjustmentJournal(AccountingJournalPort(std::move(svc))));
}

std::shared_ptr<const accounting::Handler> BuildAccounting(std::shared_ptr<database::Pool> pool,
                                                           std::shared_ptr<const KVSeq> seq,
                                                           timeutil::BusinessClock loc) {
  accounting::Seq counter = [seq = std::move(seq)](std::string_view key,
                                                   date::year_month_day bucket,
                                                   database::DBTX* tx) {
    return seq->Sequence(key, bucket, tx);
  };
  return accounting::Build(std::move(pool), std::move(counter), std::move(loc));
}

void MountAccounting(httpserver::Group& api, const APIDeps& d) {
  if (!d.accounting) throw std::invalid_argument("route table: missing accounting handler");
  accounting::RouteDeps deps{d.accounting, d.auth, d.activity_log, d.foundation->idempotency};
  // The periods are finance's handlers under the accounting group.
  if (d.finance.periods) {
    deps.periods = [periods = d.finance.periods,
                    idem = d.foundation->idempotency](httpserver::Group& g) {
      finance::PeriodRoutes(g, periods, idem);
    };
  }
  accounting::Routes(api, deps);
}

}  // namespace app

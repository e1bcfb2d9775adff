#include "cmd/server/purchasing_wiring.hpp"

#include <utility>

#include "internal/accounting/service.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace app {
namespace {

class AccountingPort : public purchasing::JournalPort {
 public:
  explicit AccountingPort(std::shared_ptr<const accounting::Service> svc) : svc_(std::move(svc)) {}

  purchasing::JournalRef CreateJournal(const purchasing::Context& ctx,
                                       std::optional<int64_t> created_by,
                                       const purchasing::JournalInput& in) override {
    std::vector<accounting::JournalLineInput> lines;
    lines.reserve(in.lines.size());
    for (const auto& l : in.lines) {
      lines.push_back({l.account_code, l.department_code, l.debit, l.credit, l.description});
    }
    accounting::Journal j =
        svc_->CreateJournal(From(ctx), created_by, in.journal_type, in.entry_date, in.reference,
                            in.description, in.store_id, in.source_type, in.source_id, lines);
    return {j.id, j.journal_number};
  }

  purchasing::JournalRef PostJournal(const purchasing::Context& ctx, int64_t journal_id,
                                     std::optional<int64_t> posted_by) override {
    accounting::Journal j = svc_->PostJournal(From(ctx), journal_id, posted_by);
    return {j.id, j.journal_number};
  }

  void DeleteJournal(const purchasing::Context& ctx, int64_t journal_id) override {
    svc_->DeleteJournal(From(ctx), journal_id);
  }

  std::string ReverseJournal(const purchasing::Context& ctx, const std::string& number,
                             const std::string& reason, std::optional<int64_t>) override {
    // The hook hands over the number; the reversal is by id.
    accounting::JournalFilter f;
    f.Search = number;
    f.PerPage = 100;
    const accounting::Context actx = From(ctx);
    for (const accounting::Journal& j : svc_->ListJournals(actx, f).first) {
      if (j.journal_number != number) continue;
      svc_->ReverseJournal(actx, j.id, reason, ctx.user);
      return "REV-" + number;
    }
    throw errors::Text("journal " + number + " not found");
  }

 private:
  static accounting::Context From(const purchasing::Context& ctx) {
    accounting::Context out;
    out.user = ctx.user;
    out.scope = auth::NewStoreScope(ctx.store_ids);
    return out;
  }

  std::shared_ptr<const accounting::Service> svc_;
};

}  // namespace

purchasing::Seq PurchasingSeq(std::shared_ptr<const KVSeq> seq) {
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                                database::DBTX* db) { return seq->Sequence(key, bucket, db); };
}

purchasing::Built BuildPurchasing(std::shared_ptr<database::Pool> pool,
                                  std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc) {
  return purchasing::Build(std::move(pool), PurchasingSeq(std::move(seq)), std::move(loc));
}

std::shared_ptr<purchasing::JournalPort> PurchasingJournalPort(
    std::shared_ptr<const accounting::Service> svc) {
  return std::make_shared<AccountingPort>(std::move(svc));
}

void InstallPurchasingJournals(purchasing::Service& svc,
                               std::shared_ptr<const accounting::Service> accounting,
                               std::shared_ptr<const logger::Logger> log) {
  auto port = PurchasingJournalPort(std::move(accounting));
  auto orphan = [log](const std::string& number, const std::string& error) {
    if (log) {
      log->Error("supplier payment draft left behind",
                 {{"journal", boost::json::value(number)}, {"error", boost::json::value(error)}});
    }
  };
  svc.WithAccrual(purchasing::CreateGRAccrualJournal(port));
  svc.WithAccounting(purchasing::PostSupplierPaymentJournal(port, orphan),
                     purchasing::ReverseSupplierPaymentJournal(port));
}

}  // namespace app

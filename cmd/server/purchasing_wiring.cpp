/*
 * Joins purchasing to the accounting service and to the shared document counters. An adapter turns
 * purchasing's journal calls into accounting ones, changing the context and the lines on the way
 * in and handing back only the journal's id and number. The builder makes the orders first,
 * because the payables look an order up through that service. Journals are not part of the build:
 * they are installed afterwards on the finished payable service, and the routes are mounted from
 * the handlers the build returned.
 */
#include "cmd/server/purchasing_wiring.hpp"

#include "cmd/server/accounting_refusal.hpp"
#include "cmd/server/own_failure.hpp"

#include <utility>

#include "internal/accounting/journals/service.hpp"
#include "internal/auth/scope.hpp"
#include "internal/purchasing/orders/handler.hpp"
#include "internal/purchasing/payables/handler.hpp"
#include "pkg/database/database.hpp"

namespace app {
namespace {

class AccountingPort : public purchasing::JournalPort {
 public:
  explicit AccountingPort(std::shared_ptr<const accounting::JournalService> svc)
      : svc_(std::move(svc)) {}

  purchasing::JournalRef CreateJournal(const purchasing::Context& ctx,
                                       std::optional<int64_t> created_by,
                                       const purchasing::JournalInput& in) override {
    // No transaction is passed here, so this journal is not written on a transaction of the
    // caller's. The two calls below do take one, and their failures go through a different
    // wrapper, AsAccountingRefusal.
    return AsOwnFailure([&]() -> purchasing::JournalRef {
      accounting::Journal j =
          svc_->CreateJournal(From(ctx), created_by, in.journal_type, in.entry_date, in.reference,
                              in.description, in.store_id, in.source_type, in.source_id, Lines(in));
      return {j.id, j.journal_number};
    });
  }

  purchasing::JournalRef CreateJournalOn(const purchasing::Context& ctx, database::DBTX& tx,
                                         std::optional<int64_t> created_by,
                                         const purchasing::JournalInput& in) override {
    return AsAccountingRefusal([&]() -> purchasing::JournalRef {
      accounting::JournalEntry j = svc_->CreateJournalOn(
          From(ctx), tx, created_by, in.journal_type, in.entry_date, in.reference,
          in.description, in.store_id, in.source_type, in.source_id, Lines(in));
      return {j.id, j.journal_number};
    });
  }

  purchasing::JournalRef PostJournalOn(const purchasing::Context& ctx, database::DBTX& tx,
                                       int64_t journal_id,
                                       std::optional<int64_t> posted_by) override {
    return AsAccountingRefusal([&]() -> purchasing::JournalRef {
      // Works on the same tx a caller gave CreateJournalOn, so a draft not yet committed can be
      // found by its id and posted, and both steps commit or roll back together.
      accounting::JournalEntry j = svc_->PostJournalOn(From(ctx), tx, journal_id, posted_by);
      return {j.id, j.journal_number};
    });
  }

 private:
  static std::vector<accounting::JournalLineInput> Lines(const purchasing::JournalInput& in) {
    std::vector<accounting::JournalLineInput> lines;
    lines.reserve(in.lines.size());
    for (const auto& l : in.lines) {
      // Positional initialisation: the order must match the fields of JournalLineInput. Swapping
      // debit and credit here would still compile and would reverse every entry.
      lines.push_back({l.account_code, l.department_code, l.debit, l.credit, l.description});
    }
    return lines;
  }

  static accounting::Context From(const purchasing::Context& ctx) {
    accounting::Context out;
    out.user = ctx.user;
    // The scope is rebuilt from the store ids on every call, so accounting judges the journal by
    // the stores of the user making this request.
    out.scope = auth::NewStoreScope(ctx.store_ids);
    return out;
  }

  std::shared_ptr<const accounting::JournalService> svc_;
};

}  // namespace

purchasing::Seq PurchasingSeq(std::shared_ptr<const KVSeq> seq) {
  // The callable owns a share of the sequence, so it stays usable after the builder's own pointer
  // is gone.
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                                database::DBTX* db) { return seq->Sequence(key, bucket, db); };
}

BuiltPurchasing BuildPurchasing(std::shared_ptr<database::Pool> pool,
                                std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc) {
  const purchasing::Seq counter = PurchasingSeq(std::move(seq));
  // Pool and clock are copied here because the payables still need them; the next call is their
  // last use and may move them.
  purchasing::BuiltOrders orders = purchasing::BuildOrders(pool, counter, loc);
  // The lookup captures the order service by shared pointer, so the payables keep it alive however
  // long they hold the callable.
  purchasing::BuiltPayables payables = purchasing::BuildPayables(
      std::move(pool), counter, std::move(loc),
      [svc = orders.service](int64_t id) { return svc->GetOrder(id); });
  return {orders.service, payables.service, {orders.handler, payables.handler}};
}

void MountPurchasing(httpserver::Group& api, const PurchasingHandlers& handlers,
                     httpserver::Middleware auth, httpserver::Middleware activity_log,
                     httpserver::Middleware idempotency) {
  purchasing::PayableRoutes(api, {handlers.payables, auth, activity_log, idempotency});
  // Debt payment belongs to the payables handler but is mounted in the orders' group, behind the
  // same three middlewares. The lambda holds its own share of that handler. This is the last use
  // of the middlewares, hence the moves.
  purchasing::OrderRoutes(
      api, {handlers.orders, std::move(auth), std::move(activity_log), std::move(idempotency),
            [h = handlers.payables](httpserver::Request& q, httpserver::Response& r) {
              h->PayDebt(q, r);
            }});
}

std::shared_ptr<purchasing::JournalPort> PurchasingJournalPort(
    std::shared_ptr<const accounting::JournalService> svc) {
  return std::make_shared<AccountingPort>(std::move(svc));
}

void InstallPurchasingJournals(purchasing::PayableService& svc,
                               std::shared_ptr<const accounting::JournalService> accounting) {
  // One port serves both journals, so accruals and payments reach the same accounting service.
  auto port = PurchasingJournalPort(std::move(accounting));
  svc.WithAccrual(purchasing::CreateGRAccrualJournal(port));
  svc.WithAccounting(purchasing::PostSupplierPaymentJournal(port));
}

}  // namespace app

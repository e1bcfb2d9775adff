/*
 * Assembles the galon service and its handler, and adapts the accounting and QRIS services to the
 * interfaces galon calls. BuildGalon sets an optional port only when its input is present, then
 * hands the ports to one service that the handler shares. Journals are created and posted on the
 * transaction galon passes in, so they stand or fall with the caller's other writes. QRIS calls go
 * through an adapter that translates the context and the results.
 */
#include "cmd/server/galon_wiring.hpp"

#include <boost/json/value.hpp>
#include <utility>

#include "cmd/server/accounting_refusal.hpp"
#include "internal/accounting/journals/service.hpp"
#include "internal/galon/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace app {
namespace {

class QRISPort : public galon::QRISGateway {
 public:
  explicit QRISPort(std::shared_ptr<const GalonQRISAdapter> adapter)
      : adapter_(std::move(adapter)) {}

  galon::QRISResult ChargeQRIS(const galon::Context& ctx, const std::string& order_id,
                               const decimal::Decimal& amount) const override {
    const QRISResult r = adapter_->ChargeQRIS(Call(ctx), order_id, amount);
    return galon::QRISResult{r.transaction_id, r.qr_url, r.qr_string, r.expires_at};
  }
  Status CheckQRISStatus(const galon::Context& ctx, const std::string& order_id) const override {
    const QRISStatus s = adapter_->CheckQRISStatus(Call(ctx), order_id);
    return Status{s.action, s.transaction_id};
  }

 private:
  // A context without a user is passed on as user id 0.
  static CallContext Call(const galon::Context& ctx) {
    return CallContext{ctx.user ? ctx.user->id : 0};
  }
  std::shared_ptr<const GalonQRISAdapter> adapter_;
};

}  // namespace

galon::JournalPoster GalonJournalPoster(std::shared_ptr<const accounting::JournalService> svc) {
  return [svc = std::move(svc)](const galon::Context& ctx, database::DBTX& tx,
                                std::optional<int64_t> acting,
                                const galon::JournalRequest& req) -> std::string {
    accounting::Context actx;
    actx.user = ctx.user;
    actx.token_id = ctx.token_id;
    actx.scope = ctx.scope;
    std::vector<accounting::JournalLineInput> lines;
    lines.reserve(req.lines.size());
    for (const auto& l : req.lines) {
      // The values are positional, with debit before credit; swapping the two would book every
      // line on the wrong side.
      lines.push_back({l.account_code, l.department_code, l.debit, l.credit, l.description});
    }
    // Both steps run inside the wrapper, so a refusal by either the creation or the posting
    // reaches galon as ErrJournalRefused. Posting needs the id that the creation returns, and the
    // caller gets the journal number.
    return AsAccountingRefusal([&]() -> std::string {
      const accounting::JournalEntry j =
          svc->CreateJournalOn(actx, tx, acting, req.journal_type, "", req.reference,
                               req.description, req.store_id, req.source_type, std::nullopt, lines);
      svc->PostJournalOn(actx, tx, j.id, acting);
      return j.journal_number;
    }, &galon::ErrJournalRefused);
  };
}

BuiltGalon BuildGalon(const GalonInputs& in) {
  auto seq = in.seq;
  // The lambda keeps its own reference to the counters. Passing tx through lets a number be drawn
  // within the creation's transaction, so a rolled-back creation does not use it up.
  galon::Seq galon_seq = [seq](std::string_view key, date::year_month_day bucket,
                               database::DBTX* tx) { return seq->Sequence(key, bucket, tx); };
  galon::Optional optional;
  if (in.prices) {
    // The source is called each time galon asks for prices, not once here, so a settings change
    // reaches the next creation without rebuilding the service.
    optional.prices = [prices = in.prices] {
      const GalonPrices p = prices();
      return galon::PriceList{p.refill, p.gallon, p.deposit, p.delivery};
    };
  }
  if (in.accounting) optional.journal = GalonJournalPoster(in.accounting);
  if (in.qris) optional.qris = std::make_shared<const QRISPort>(in.qris);
  auto svc = std::make_shared<galon::Service>(std::make_shared<galon::Repository>(in.pool),
                                              std::move(galon_seq), in.loc, std::move(optional));
  return BuiltGalon{svc, std::make_shared<const galon::Handler>(svc)};
}

}  // namespace app

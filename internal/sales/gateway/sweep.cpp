// The sweep of open gateway invoices: an outside scheduler asks the server to
// probe the gateway for settlements whose notification never arrived. Also
// the report of the invoices that aged out of the sweep's window.
#include <openssl/evp.h>

#include <boost/json/value.hpp>
#include <exception>
#include <string>

#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/gateway/service.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"

namespace sales {
namespace {

namespace json = boost::json;

// Runs one pass over a batch of candidates: each gets its own transaction, in which the order is
// locked, the invoice read again, the gateway asked about its ids and a settlement booked through
// SettleGatewayPayment. Database and gateway failures come back as an outcome word with a text,
// which the pass counts and logs before it goes on to the next candidate. One deadline bounds the
// pass; it is checked between candidates and handed on to the probes. The stranded report is a
// plain read with a cutoff and does not ask the gateway.
constexpr int64_t kSweepMaxCandidates = 50;
constexpr int64_t kStrandedDefault = 50;
constexpr int64_t kStrandedMax = 200;
// This sets the cutoff of the stranded report. The candidate query is given just a limit, so a
// change here does not move the sweep's own window.
constexpr auto kSweepWindow = std::chrono::hours(12);

SweepOutcome Outcome(std::string word, bool stranded) { return {std::move(word), stranded, {}}; }

// The filled error is what makes the pass log a warning for the candidate; the word alone decides
// the counter.
SweepOutcome Failed(std::string word, bool stranded, const std::exception& e) {
  return {std::move(word), stranded, std::string(e.what())};
}

// "hard_error" has no line of its own and falls through to the last return, as does an unlisted
// word. A new outcome needs a line here, or it is counted as a hard error.
int64_t* CounterOf(SnapSweepReport& r, std::string_view word) {
  if (word == "settled") return &r.settled;
  if (word == "already_settled") return &r.already_settled;
  if (word == "written_off") return &r.written_off;
  if (word == "not_attempted") return &r.not_attempted;
  if (word == "pending") return &r.pending;
  if (word == "unknown_ref") return &r.unknown_ref;
  if (word == "amount_mismatch") return &r.amount_mismatch;
  if (word == "skipped") return &r.skipped;
  return &r.hard_errors;
}

}  // namespace

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte goes first, and a leading zero is kept: 0xa3 gives "a3", 0x0f
    // gives "0f". The 32 bytes of SHA-256 thus make 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

gateway::Service& gateway::Service::WithSnapSweepToken(std::string token) {
  sweep_token_ = std::move(token);
  return *this;
}

gateway::Service& gateway::Service::WithSweepDeadline(std::chrono::milliseconds deadline) {
  sweep_deadline_ = deadline;
  return *this;
}

SnapSweepReport gateway::Service::SweepSnapInvoices(const Context& ctx, int64_t limit) const {
  RequireGateway();
  const auto started = std::chrono::steady_clock::now();
  // The steady clock keeps the deadline and the duration free of changes to the system time.
  const auto deadline = started + (sweep_deadline_.count() > 0 ? sweep_deadline_
                                                               : std::chrono::milliseconds(120000));
  // An out-of-range limit means a full batch rather than an error: 0, -3 and 51 all become 50,
  // while 20 stays. The request's default of 0 relies on this, and the cast below cannot overflow.
  if (limit < 1 || limit > kSweepMaxCandidates) limit = kSweepMaxCandidates;
  const std::vector<SnapSweepCandidate> candidates =
      store_->ListSnapSweepCandidates(static_cast<int32_t>(limit));
  const auto log = logger::Default();
  SnapSweepReport report;
  report.candidates = static_cast<int64_t>(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    // A candidate already begun is not cut off here. After a break, report.candidates still holds
    // the full batch, so the outcome counters may add up to less.
    if (std::chrono::steady_clock::now() >= deadline) {
      // The rest of the candidates are retried on the next pass.
      log->Warn("snap_sweep_deadline_reached",
          {{"reached", json::value(static_cast<int64_t>(i))},
           {"remaining", json::value(static_cast<int64_t>(candidates.size() - i))}});
      break;
    }
    const SnapSweepCandidate& c = candidates[i];
    const SweepOutcome o = SweepSnapInvoice(ctx, c, deadline);
    if (o.error) {
      log->Warn("snap_sweep_candidate_failed",
                {{"outcome", json::value(o.word)},
                 {"invoice_id", json::value(c.invoice_id)},
                 {"invoice_number", json::value(c.invoice_number)},
                 {"error", json::value(*o.error)}});
    }
    ++*CounterOf(report, o.word);
    // Keeps the first stranded invoice met, so "oldest" rests on the order in which the store
    // lists the candidates.
    if (o.stranded && !report.stranded_oldest) report.stranded_oldest = c.invoice_number;
  }
  report.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  log->Info("snap_sweep_pass_complete",
            {{"candidates", json::value(report.candidates)},
             {"settled", json::value(report.settled)},
             {"already_settled", json::value(report.already_settled)},
             {"written_off", json::value(report.written_off)},
             {"pending", json::value(report.pending)},
             {"unknown_ref", json::value(report.unknown_ref)},
             {"hard_errors", json::value(report.hard_errors)},
             {"amount_mismatch", json::value(report.amount_mismatch)},
             {"skipped", json::value(report.skipped)},
             {"duration_ms", json::value(report.duration_ms)}});
  return report;
}

SweepOutcome gateway::Service::SweepSnapInvoice(const Context& ctx, const SnapSweepCandidate& c,
                                       std::chrono::steady_clock::time_point deadline) const {
  std::unique_ptr<Tx> tx;
  Invoice invoice;
  try {
    tx = store_->Begin();
  } catch (const std::exception& e) {
    return Failed("hard_error", false, e);
  }
  try {
    // The returned row is not needed: the call takes the order's lock, the first in the
    // settlement's lock order, before the invoice is read. The lock is held through the gateway
    // calls until the transaction ends.
    store_->OrderByIDForUpdate(*tx, c.sales_order_id);
    invoice = store_->InvoiceForOrder(tx.get(), c.sales_order_id);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrNotFound)) return Outcome("skipped", false);
    return Failed("hard_error", false, e);
  }
  // The candidate list was read before this lock, so the order may have another invoice by now;
  // such a candidate is left alone.
  if (invoice.id != c.invoice_id) return Outcome("skipped", false);
  if (invoice.status == "paid") return Outcome("already_settled", false);
  const auto written_off = [&](const std::string& status) {
    // The captured money needs reconciling by hand.
    logger::Default()->Warn(
        "snap_capture_on_written_off_invoice",
        {{"invoice_id", json::value(invoice.id)},
         {"invoice_number", json::value(invoice.invoice_number)},
         {"invoice_status", json::value(status)},
         {"sales_order_id", json::value(c.sales_order_id)}});
    return Outcome("written_off", false);
  };
  if (!GatewayPayableStatus(invoice.status)) return written_off(invoice.status);
  // Trimming serves the emptiness test; the probe below is given the reference as stored.
  const std::string stored(TrimBlanks(invoice.snap_order_ref.value_or("")));
  if (stored.empty()) return Outcome("not_attempted", true);

  SnapProbe probe;
  try {
    // Both ids are asked even when equal: the stored one may carry a suffix.
    probe = SnapProbeRefs({invoice.snap_order_ref.value_or(""),
                           CanonicalGatewayOrderID(invoice.invoice_number, c.sales_order_id)},
                          deadline);
  } catch (const std::exception& e) {
    // From the probe on, a failure counts as stranded, because the invoice is still open and
    // carries a gateway reference.
    return Failed("hard_error", true, e);
  }
  // Nothing settled, so the check is recorded and committed here. One id known to the gateway is
  // enough for "pending", even if its charge failed; with both ids unknown, answered is 0 and the
  // word is "unknown_ref".
  if (!probe.settled) {
    try {
      store_->SetInvoiceSnapChecked(tx.get(), invoice.id);
      tx->Commit();
    } catch (const std::exception& e) {
      return Failed("hard_error", true, e);
    }
    return Outcome(probe.answered > 0 ? "pending" : "unknown_ref", true);
  }
  const auto& [answer, gross] = *probe.settled;
  // SettleGatewayPayment repeats this comparison on the locked invoice, but a mismatch thrown
  // there would be counted as a hard error; checking first gives it a word of its own.
  try {
    ReconcileSnapGross(invoice, "sweeper", gross);
  } catch (const std::exception& e) {
    return Failed("amount_mismatch", true, e);
  }
  GatewayReport report;
  report.gross_amount = gross;
  report.transaction_id = answer.transaction_id;
  report.transaction_status = answer.transaction_status;
  report.payment_type = answer.payment_type;
  try {
    // The settlement ends the transaction itself, by commit or rollback, so tx must not be used
    // afterwards. The check mark is set through before_commit and so stands or falls with the
    // payment. The written-off warning takes its status from locked, the invoice as read under its
    // lock.
    Invoice locked;
    const SettleOutcome outcome = SettleGatewayPayment(
        ctx, *tx, invoice, "sweeper", report,
        [this, &invoice](Tx& t) { store_->SetInvoiceSnapChecked(&t, invoice.id); }, &locked);
    if (outcome == SettleOutcome::kWrittenOff) return written_off(locked.status);
    if (outcome == SettleOutcome::kAlreadySettled) {
      logger::Default()->Info("snap_sweep_already_settled",
                              {{"invoice_id", json::value(invoice.id)},
                               {"invoice_number", json::value(invoice.invoice_number)},
                               {"sales_order_id", json::value(c.sales_order_id)}});
      return Outcome("already_settled", false);
    }
  } catch (const std::exception& e) {
    return Failed("hard_error", true, e);
  }
  return Outcome("settled", false);
}

std::vector<StrandedInvoice> gateway::Service::ListStrandedSnapInvoices(int64_t limit) const {
  // Zero and negative limits become 50 and larger ones are capped: 500 becomes 200.
  if (limit <= 0) limit = kStrandedDefault;
  if (limit > kStrandedMax) limit = kStrandedMax;
  std::vector<StrandedInvoice> rows = store_->ListStrandedSnapInvoices(
      std::chrono::system_clock::now() - kSweepWindow, static_cast<int32_t>(limit));
  // The query returns canonical_ref empty; it is built here by the same function that gives the
  // sweep its second id.
  for (StrandedInvoice& r : rows) {
    r.canonical_ref = CanonicalGatewayOrderID(r.invoice_number, r.sales_order_id);
  }
  return rows;
}

}  // namespace sales

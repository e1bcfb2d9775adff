// The cash-flow book: manual entries under the store scope, generated entries
// kept by the database guard, and one reversal per generated entry.
#include <array>
#include <cstdio>
#include <utility>

#include "internal/finance/cashflows/service.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/hardening_helpers.hpp"
#include "internal/finance/http.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace finance {
namespace {

// The key of the monthly counter. Another key would start another count, and its numbers could
// repeat ones already issued.
constexpr std::string_view kSeqCashflow = "cf";

// The error text in ValidateCashflowInput spells out the same six names, so a change here needs
// one there.
constexpr std::array<std::string_view, 6> kCategories = {"sales",       "purchase", "salary",
                                                         "operational", "asset",    "other"};

bool OneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace

// Missing fields read as empty text and fail like wrong ones. Once this returns, type, category,
// amount and transaction_date all hold a value, which is what lets CreateCashflow and
// UpdateCashflow dereference them without a test.
void ValidateCashflowInput(const CashflowInput& in) {
  const std::string type = in.type.value_or("");
  if (type != "income" && type != "expense") {
    throw errors::Text("type must be income or expense");
  }
  const std::string category = in.category.value_or("");
  bool known = false;
  for (std::string_view c : kCategories) known = known || category == c;
  if (!known) {
    throw errors::Text(
        "category must be sales, purchase, salary, operational, asset or other");
  }
  // Direction comes from type, never from the sign, so 0 and -5 are both refused.
  if (!in.amount || !in.amount->IsPositive()) throw errors::Text("amount must be > 0");
  const std::string date = in.transaction_date.value_or("");
  if (date.empty()) throw errors::Text("transaction_date is required");
  ValidateOptionalDate("transaction_date", date);
}

// Keeps two cases apart: a null scope is an error, while a nullopt result means an unscoped user
// who reaches every entry. Returning nullopt for a null scope would open all stores to that
// request.
CashflowStoreIDs CashflowStoreScope(const auth::StoreScope* scope) {
  if (!scope) throw errors::New(ErrNoStoreScope);
  return scope->StoreIDs();
}

std::optional<int64_t> CashflowWriteStore(const auth::StoreScope* scope) {
  if (!scope) throw errors::New(ErrNoStoreScope);
  const auth::StoreScope::Binding b = scope->ResolveStoreBinding(std::nullopt);
  if (!b.ok) throw errors::New(ErrForbidden);
  return b.store_id;
}

// Does not refuse: a missing scope and a failed binding both give no store. This lets a user of
// several stores reverse an entry, where CashflowWriteStore would throw ErrForbidden.
std::optional<int64_t> CashflowWriteStoreOrNil(const auth::StoreScope* scope) {
  if (!scope) return std::nullopt;
  const auth::StoreScope::Binding b = scope->ResolveStoreBinding(std::nullopt);
  return b.ok ? b.store_id : std::nullopt;
}

CashflowService::CashflowService(std::shared_ptr<CashflowStore> store, Seq seq,
                                 timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

// The text carries the day but the counter runs by month. If counter 7 is drawn on 2026-08-15, the
// number is CF-20260815-0007, and the next one, drawn a day later, is CF-20260816-0008.
std::string CashflowService::CFCode(database::DBTX& db) const {
  const date::year_month_day today = clock_.Today();
  int64_t counter = 0;
  try {
    counter = seq_(kSeqCashflow, seq::MonthStart(today), &db);
  } catch (const std::exception& e) {
    throw errors::Wrap("CF number sequence", e);
  }
  char day[16];
  std::snprintf(day, sizeof day, "%04d%02u%02u", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  char counter_text[32];
  // Four digits is a minimum width, not a limit: 7 prints as 0007 and 12345 prints in full.
  std::snprintf(counter_text, sizeof counter_text, "%04lld", static_cast<long long>(counter));
  return std::string("CF-") + day + "-" + counter_text;
}

CashflowPage CashflowService::ListCashflows(const auth::StoreScope* scope, CashflowFilter f) const {
  ValidateDateRange(f.date_from, f.date_to);
  // Overwrites whatever store_ids the caller had set, so the reach of the list depends on the
  // scope alone.
  f.store_ids = CashflowStoreScope(scope);
  const paging::Page p = paging::Normalize(f.page, f.per_page, {20, 100, paging::Oversize::kClamp});
  f.page = p.page;
  f.per_page = p.per_page;
  // No entry holds such text; the database would refuse it as a parameter.
  if (!StorableText(f.type) || !StorableText(f.category)) return {};
  return store_->ListCashflows(f);
}

Cashflow CashflowService::GetCashflow(const auth::StoreScope* scope, int64_t id) const {
  return store_->CashflowByID(id, CashflowStoreScope(scope));
}

Cashflow CashflowService::CreateCashflow(const auth::StoreScope* scope,
                                         const CashflowInput& in) const {
  ValidateCashflowInput(in);
  const std::optional<int64_t> store_id = CashflowWriteStore(scope);
  // Body and store are checked before the transaction opens. A later throw leaves before Commit,
  // so no entry is stored.
  auto tx = store_->Begin();
  Cashflow c;
  c.transaction_number = CFCode(*tx);
  // Checked here and not in ValidateCashflowInput, because UpdateCashflow shares those checks and
  // does not write the account.
  if (!in.account_id) throw errors::Text("cash/bank account is required");
  // Empty text counts as absent and leaves flow_type null.
  if (in.flow_type && !in.flow_type->empty()) {
    if (!OneOf(*in.flow_type, {"operating", "investing", "financing"})) {
      throw errors::Text("flow_type must be operating, investing or financing");
    }
    c.flow_type = in.flow_type;
  }
  c.type = *in.type;
  c.category = *in.category;
  c.transaction_date = *in.transaction_date;
  c.amount = *in.amount;
  c.description = in.description;
  c.account_id = in.account_id;
  c.counterpart_account_id = in.counterpart_account_id;
  c.payment_method = in.payment_method;
  c.attachment_key = in.attachment_key;
  c.attachment_filename = in.attachment_filename;
  c.attachment_content_type = in.attachment_content_type;
  c.attachment_size = in.attachment_size;
  c.store_id = store_id;
  c.id = store_->CreateCashflow(*tx, c);
  tx->Commit();
  // The entry is not read back, so attachment_uploaded_at, which the insert sets in the database,
  // is still null in this result.
  return c;
}

Cashflow CashflowService::UpdateCashflow(const auth::StoreScope* scope, int64_t id,
                                 const CashflowInput& in) const {
  ValidateCashflowInput(in);
  const CashflowStoreIDs stores = CashflowStoreScope(scope);
  auto tx = store_->Begin();
  // The returned row is not needed; the call is there for its scope test and its lock. The update
  // statement filters on id alone, so without this line a scoped user could change another store's
  // entry.
  store_->LockCashflow(*tx, id, stores);
  // Only the five fields below are carried over; account, flow type, payment method and attachment
  // fields in the body have no effect on an update.
  Cashflow values;
  values.type = *in.type;
  values.category = *in.category;
  values.transaction_date = *in.transaction_date;
  values.amount = *in.amount;
  values.description = in.description;
  Cashflow updated = store_->UpdateCashflow(*tx, id, values);
  tx->Commit();
  return updated;
}

void CashflowService::DeleteCashflow(const auth::StoreScope* scope, int64_t id) const {
  const CashflowStoreIDs stores = CashflowStoreScope(scope);
  auto tx = store_->Begin();
  // As in UpdateCashflow, this is the scope test for the delete, whose own statement knows only
  // the id.
  store_->LockCashflow(*tx, id, stores);
  store_->DeleteCashflow(*tx, id);
  tx->Commit();
}

Cashflow CashflowService::ReverseCashflow(const auth::StoreScope* scope, int64_t id,
                                  const std::optional<std::string>& reason) const {
  const CashflowStoreIDs stores = CashflowStoreScope(scope);
  auto tx = store_->Begin();
  // The lock makes two requests for the same entry take turns, so the second one can find the
  // first one's reversal in the check below.
  const Cashflow original = store_->LockCashflow(*tx, id, stores);
  if (!original.Generated()) throw errors::New(ErrOnlyGeneratedReversible);
  // A reversal copies the reference fields and therefore counts as generated itself; this test is
  // what stops a reversal from being reversed.
  if (original.reversal_of) throw errors::New(ErrCashflowAlreadyReversed);
  if (store_->CashflowAlreadyReversed(*tx, id)) throw errors::New(ErrCashflowAlreadyReversed);

  Cashflow c;
  // The amount stays positive and the type is swapped, so an income of 100 is offset by an expense
  // of 100.
  c.type = original.type == "income" ? "expense" : "income";
  c.category = original.category;
  // The reversal is booked on the original's date, while its number carries today's. An entry of
  // 2026-08-10 reversed on 2026-08-15 keeps 2026-08-10 as its date and gets a number starting with
  // CF-20260815.
  c.transaction_date = original.transaction_date;
  c.amount = original.amount;
  c.reference_type = original.reference_type;
  c.reference_id = original.reference_id;
  c.reversal_of = original.id;
  // With a reason it reads, for example, "Reversal of CF-20260810-0003: wrong amount"; a missing
  // or empty reason leaves out the colon and what follows.
  std::string description = "Reversal of " + original.transaction_number;
  if (reason && !reason->empty()) description += ": " + *reason;
  c.description = std::move(description);
  c.transaction_number = CFCode(*tx);
  c.store_id = CashflowWriteStoreOrNil(scope);
  c.id = store_->CreateCashflow(*tx, c);
  tx->Commit();
  return c;
}

}  // namespace finance

// The invoice and payment reads (the lists, the single invoice), invoice
// deletion, payment reviews and proof access.
#include "internal/finance/errors.hpp"
#include "internal/finance/http.hpp"
#include "internal/finance/invoices/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

// Changes the filter in place, so callers take the page and size they answer with from `f`
// afterwards.
void NormalizeList(InvoiceFilter& f) {
  ValidateDateRange(f.date_from, f.date_to);
  const paging::Page p = paging::Normalize(f.page, f.per_page, kListPaging);
  f.page = p.page;
  f.per_page = p.per_page;
}

}  // namespace

std::string VerdictLine(bool approved, const std::optional<Reviewer>& reviewer) {
  std::string line =
      approved ? "[Verified] pembayaran diverifikasi" : "[Rejected] pembayaran ditolak";
  if (!reviewer) return line;
  line += " oleh #" + std::to_string(reviewer->id);
  if (!reviewer->name.empty()) line += " (" + reviewer->name + ")";
  return line;
}

bool CanAccessPaymentProof(const uploads::Caller* caller, int64_t owner_user_id) {
  // Without a caller there is neither an id nor a permission to test, so this check must precede
  // both uses of the pointer.
  if (caller == nullptr) return false;
  // An owner of 0 means that no owning user was found, so it must not match a caller whose id is
  // 0.
  if (owner_user_id != 0 && owner_user_id == caller->ID()) return true;
  for (std::string_view perm : uploads::kProofReadPermissions) {
    if (caller->HasPermission(perm)) return true;
  }
  return false;
}

Page<Invoice> InvoiceService::ListInvoices(InvoiceFilter f) const {
  NormalizeList(f);
  Page<Invoice> out = store_->ListInvoices(f);
  out.page = f.page;
  out.per_page = f.per_page;
  return out;
}

Invoice InvoiceService::GetInvoice(int64_t id) const {
  Invoice inv = store_->InvoiceByID(id);
  // An invoice with order id 0 keeps its lines empty. The lines are read from the order now, not
  // from a copy made at billing.
  if (inv.sales_order_id > 0) inv.items = store_->InvoiceItems(inv.sales_order_id);
  return inv;
}

InvoicePrint InvoiceService::PrintInvoice(int64_t id) const {
  InvoicePrint out;
  out.invoice = GetInvoice(id);
  // A separate read from the one above, so an invoice deleted between the two still ends in
  // ErrNotFound.
  out.facts = store_->PrintFacts(id);
  if (out.invoice.sales_order_id > 0) out.units = store_->LineUnits(out.invoice.sales_order_id);
  return out;
}

void InvoiceService::DeleteInvoice(int64_t id) const {
  // Lock order: the order, the invoice, the order's creation row; a payment
  // takes the same order, so the two run one after the other.
  const Invoice seen = store_->InvoiceByID(id);
  auto tx = store_->Begin();
  const Invoice inv = LockInvoiceAndOrder(*tx, seen);
  // Tests the locked row rather than `seen`, since a payment may have committed between the first
  // read and the lock. Throwing here rolls the transaction back.
  if (inv.status != "unpaid") throw errors::New(ErrInvoiceNotUnpaid);
  if (store_->PaymentsExistForInvoice(*tx, id)) throw errors::New(ErrInvoiceHasPayment);
  std::optional<std::string> restore;
  try {
    // Gives the status the order had before this invoice was created; `restore` stays empty when
    // no such row exists, and any other error ends the deletion.
    restore = store_->InvoiceCreationStatusHistory(*tx, inv.sales_order_id, id);
  } catch (const errors::Error& e) {
    // Raised for a delivered order, or by the sales subsystem: nothing to restore.
    if (!errors::Is(e, ErrInvoiceCreationHistoryMissing)) throw;
  }
  store_->LockSO(*tx, inv.sales_order_id);
  if (restore) {
    store_->SetSOStatus(*tx, inv.sales_order_id, *restore);
    store_->InsertSOStatusHistory(*tx, inv.sales_order_id, "invoiced", *restore, "invoice_deleted",
                                  std::string(kPayableInvoice), id, std::nullopt);
  }
  store_->DeleteInvoice(*tx, id);
  tx->Commit();
}

Page<Payment> InvoiceService::ListPayments(InvoiceFilter f) const {
  NormalizeList(f);
  Page<Payment> out = store_->ListPayments(f);
  out.page = f.page;
  out.per_page = f.per_page;
  return out;
}

Page<Payment> InvoiceService::MyPayments(InvoiceFilter f) const {
  NormalizeList(f);
  Page<Payment> out;
  out.page = f.page;
  out.per_page = f.per_page;
  // The store reads a customer id of 0 or below as no condition, so going on would list the
  // payments of all customers. The answer is an empty page instead.
  if (f.customer_id <= 0) return out;
  // A fresh filter carries over just the paging, customer and dates, so a search, status, store,
  // payable or sort setting in `f` has no effect here.
  InvoiceFilter only;
  only.page = f.page;
  only.per_page = f.per_page;
  only.customer_id = f.customer_id;
  only.date_from = f.date_from;
  only.date_to = f.date_to;
  out.rows = store_->ListPayments(only).rows;
  // The second value of the pair is the row count; the sum is not used.
  out.total = store_->SumCustomerPayments(f.customer_id, f.date_from, f.date_to).second;
  return out;
}

std::string InvoiceService::UpdatePaymentStatus(int64_t payment_id, bool approved,
                                         const std::optional<Reviewer>& reviewer,
                                         const std::string& note) const {
  std::optional<Reviewer> named = reviewer;
  if (named) named->name = note;
  std::string line = VerdictLine(approved, named);
  // The store reports rows affected, and zero means that no payment has this id.
  if (store_->SetPaymentReview(payment_id, line) == 0) throw errors::New(ErrNotFound);
  return line;
}

// A missing payment throws ErrNotFound from the store, while nullopt means the payment exists but
// has no owning user.
std::optional<int64_t> InvoiceService::PaymentOwnerUser(int64_t payment_id) const {
  return store_->GetPaymentByID(payment_id).owner_user_id;
}

// The proof lookup matches a stored value equal to the key or to "/uploads/" plus the key, so a
// `url` in another form is not found by its key.
void InvoiceService::SetPaymentProof(int64_t payment_id, const std::string& url) const {
  if (store_->SetPaymentProofURL(payment_id, url) == 0) throw errors::New(ErrNotFound);
}

ProofKeyOwner InvoiceService::PaymentProofKeyOwner(const std::string& key) const {
  ProofKeyOwner out;
  const std::vector<int64_t> owners = store_->PaymentProofOwnersByKey(key, out.is_proof);
  // Owners come in ascending order without nulls, so owners 4 and 9 give 4. With none, the id
  // stays 0 even though `is_proof` may be true.
  if (!owners.empty()) out.owner_user_id = owners.front();
  return out;
}

uploads::ProofAccess InvoiceService::ProofAccess(std::string_view key,
                                          const uploads::Caller* caller) const {
  const ProofKeyOwner owner = PaymentProofKeyOwner(std::string(key));
  // A key under the proof prefix counts as a proof even when no payment names it yet; its owner is
  // then 0, so access rests on the proof permissions alone. A key outside the prefix counts only
  // when some payment names it.
  if (!owner.is_proof && !key.starts_with(uploads::kProofPrefix)) return {false, false};
  return {true, CanAccessPaymentProof(caller, owner.owner_user_id)};
}

}  // namespace finance

// The invoice handler's reads, invoice deletion, payment reviews and proof
// uploads.
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/invoices/handler.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// Answers the invoice and payment lists, the single-invoice reads, invoice deletion, payment
// reviews and proof uploads. The list handlers copy query parameters into an InvoiceFilter, call
// the service inside Guarded, which turns a thrown error into an answer, and write the page that
// comes back. The buyer's views first resolve the signed-in user to a customer id, so the query
// cannot choose whose rows are shown. A proof upload is a chain of steps, each with its own error
// answer, and a step runs only when the one before it succeeded.
int64_t QueryInt(const Request& req, std::string_view name) {
  return paging::ParseInt(req.Query(name));
}

// The paging, status, date and sort parameters every invoice list reads.
InvoiceFilter BaseFilter(const Request& req) {
  // The text values are copied as they came. search, customer_id and store_id are not read here:
  // ListInvoices adds them itself, while MyInvoices must not take a customer from the query.
  InvoiceFilter f;
  f.page = QueryInt(req, "page");
  f.per_page = QueryInt(req, "per_page");
  f.status = req.Query("status");
  f.date_from = req.Query("date_from");
  f.date_to = req.Query("date_to");
  f.sort_by = req.Query("sort_by");
  f.sort_dir = req.Query("sort_dir");
  return f;
}

// One page as the lists answer it.
template <class T>
void WritePage(const Request& req, Response& res, const Page<T>& page) {
  httpresponse::OKPaginated(res, 200, req.request_id, page.rows, page.page, page.per_page,
                            page.total);
}

// A page of nothing, paged as the lists read it.
template <class T>
void EmptyPage(const Request& req, Response& res, int64_t page, int64_t per_page) {
  // The answer reports the normalised page and size, not the raw query numbers, with no rows and a
  // total of 0.
  const paging::Page p = paging::Normalize(page, per_page, {20, 100, paging::Oversize::kClamp});
  httpresponse::OKPaginated(res, 200, req.request_id, std::vector<T>{}, p.page, p.per_page, 0);
}

class UserCaller final : public uploads::Caller {
 public:
  explicit UserCaller(const auth::User& user) : user_(user) {}
  int64_t ID() const override { return user_.id; }
  bool HasPermission(std::string_view permission) const override { return user_.Can(permission); }

 private:
  // Held by reference, so the user must outlive this object; UploadPaymentProof builds it on the
  // stack from the request's user.
  const auth::User& user_;
};

// Tells the saver's refusals of the client's form from real failures. A new refusal value must be
// added here, or its upload is answered as an internal error.
bool IsSaverRefusal(const std::exception& e) {
  return errors::Is(e, uploads::ErrFormInvalid) || errors::Is(e, uploads::ErrMissingFile) ||
         errors::Is(e, uploads::ErrUnsupportedType);
}

}  // namespace

void InvoiceHandler::ListInvoices(Request& req, Response& res) const {
  InvoiceFilter f = BaseFilter(req);
  f.search = req.Query("search");
  f.customer_id = QueryInt(req, "customer_id");
  f.store_id = QueryInt(req, "store_id");
  // kListRead makes an error that matches no known value a 500 instead of a 400, since a failing
  // list query is not the client's mistake.
  httpresponse::Guarded(req, res, kListRead, [&] {
    WritePage(req, res, svc_->ListInvoices(f));
  });
}

void InvoiceHandler::MyInvoices(Request& req, Response& res) const {
  int64_t customer = 0;
  try {
    customer = MyCustomerID(req);
  } catch (const std::exception& e) {
    // This runs outside Guarded, so the "not found" that MyCustomerID throws without a user or
    // resolver is logged and answered as an internal error, not as a 404.
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  InvoiceFilter f = BaseFilter(req);
  // No customer: nothing to list, and the filters are not checked.
  if (customer <= 0) {
    EmptyPage<Invoice>(req, res, f.page, f.per_page);
    return;
  }
  // Set after BaseFilter, from the resolved buyer and not from the request.
  f.customer_id = customer;
  httpresponse::Guarded(req, res, kListRead, [&] {
    WritePage(req, res, svc_->ListInvoices(f));
  });
}

void InvoiceHandler::GetInvoice(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetInvoice(PathID(req)));
  });
}

void InvoiceHandler::MyPrintInvoice(Request& req, Response& res) const {
  int64_t customer = 0;
  try {
    customer = MyCustomerID(req);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    // The invoice has to be loaded before the owner check, because its customer is known only from
    // the row.
    Invoice inv = svc_->GetInvoice(PathID(req));
    // Another customer's invoice answers as an unknown one.
    if (customer <= 0 || inv.customer_id != customer) throw errors::New(ErrNotFound);
    httpresponse::OK(res, 200, req.request_id, inv);
  });
}

void InvoiceHandler::DeleteInvoice(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    svc_->DeleteInvoice(PathID(req));
    // Reached only when the deletion did not throw; a throw leaves the status to Guarded.
    res.status = 204;
  });
}

void InvoiceHandler::ListPayments(Request& req, Response& res) const {
  // Filled by hand and not through BaseFilter: payments take no status or sort parameters, but can
  // be narrowed to one payable.
  InvoiceFilter f;
  f.page = QueryInt(req, "page");
  f.per_page = QueryInt(req, "per_page");
  f.search = req.Query("search");
  f.date_from = req.Query("date_from");
  f.date_to = req.Query("date_to");
  f.customer_id = QueryInt(req, "customer_id");
  f.store_id = QueryInt(req, "store_id");
  f.payable_id = QueryInt(req, "payable_id");
  f.payable_type = req.Query("payable_type");
  httpresponse::Guarded(req, res, kListRead, [&] {
    WritePage(req, res, svc_->ListPayments(f));
  });
}

void InvoiceHandler::MyPayments(Request& req, Response& res) const {
  InvoiceFilter f;
  try {
    f.customer_id = MyCustomerID(req);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  f.page = QueryInt(req, "page");
  f.per_page = QueryInt(req, "per_page");
  f.date_from = req.Query("date_from");
  f.date_to = req.Query("date_to");
  httpresponse::Guarded(req, res, kListRead, [&] {
    WritePage(req, res, svc_->MyPayments(f));
  });
}

void InvoiceHandler::VerifyPayment(Request& req, Response& res) const {
  VerifyInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  const auth::User* user = auth::UserFrom(req);
  if (!user) {
    auth::WriteUnauthenticated(req, res);
    return;
  }
  const bool approved = in.approved.value_or(false);
  httpresponse::Guarded(req, res, kListRead, [&] {
    const int64_t id = PathID(req);
    ReviewAnswer out;
    out.notes = svc_->UpdatePaymentStatus(id, approved, Reviewer{user->id, user->name}, user->name);
    out.id = id;
    // Status and verdict follow from the decision, not from a second read: an approval answers
    // "paid" and "verified", a rejection "failed" and "rejected".
    out.status = approved ? "paid" : "failed";
    out.verdict = approved ? "verified" : "rejected";
    out.reviewed_by = user->id;
    httpresponse::OK(res, 200, req.request_id, out);
  });
}

void InvoiceHandler::UploadPaymentProof(Request& req, Response& res) const {
  const auth::User* user = auth::UserFrom(req);
  if (!user) {
    auth::WriteUnauthenticated(req, res);
    return;
  }
  const int64_t id = PathID(req);
  std::optional<int64_t> owner;
  try {
    // The owner is looked up and checked before the file is saved, so a refused caller leaves no
    // stored file behind.
    owner = svc_->PaymentOwnerUser(id);
  } catch (const std::exception& e) {
    httpresponse::Respond(req, res, e, kListRead);
    return;
  }
  const UserCaller caller(*user);
  if (!CanAccessPaymentProof(&caller, owner.value_or(0))) {
    httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, "Forbidden");
    return;
  }
  std::string url;
  try {
    url = save_proof_(req);
  } catch (const std::exception& e) {
    if (IsSaverRefusal(e)) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, e.what());
      return;
    }
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  try {
    // The payment is given its link only once the file is stored, so it never points at a proof
    // that failed to save.
    svc_->SetPaymentProof(id, url);
  } catch (const std::exception& e) {
    httpresponse::Respond(req, res, e, kListRead);
    return;
  }
  httpresponse::OK(res, 201, req.request_id, ProofAnswer{id, url});
}

}  // namespace finance

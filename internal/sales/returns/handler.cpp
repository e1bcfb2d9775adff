// The handlers of sales returns and of the received-goods proof.
#include <boost/json/parse.hpp>

#include <string>
#include <system_error>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/returns/handler.hpp"
#include "pkg/paging/paging.hpp"

namespace sales::returns {
namespace {

using httpserver::Request;
using httpserver::Response;

// Turns HTTP requests into calls on the returns service and writes the answers as JSON. Each
// handler reads its input first, then runs the service call inside a guard that maps exceptions to
// error responses. Where one order or return is concerned, the customer id on the loaded record is
// checked against the buyer before anything is answered. Both lists share the filter type and the
// page writer, but one takes its customer from the query and the other from the signed-in user.
int64_t QueryID(const Request& req, std::string_view name) {
  return ParseInt64Ptr(req.Query(name)).value_or(0);
}

void Page(const Request& req, Response& res, const ReturnPage& page) {
  httpresponse::OKPaginated(res, 200, req.request_id, page.returns, page.page, page.per_page,
                            page.total);
}

// The proof body: {"url": text}; null or a missing url reads as "". False
// for anything else.
bool ReadProofURL(const Request& req, std::string& url) {
  boost::json::value v;
  try {
    v = httpresponse::ParseBody(req);  // the shared reader refuses NUL in text
  } catch (const httpresponse::DecodeError&) {
    return false;
  }
  // The url is left untouched here, so the caller has to pass in an empty string for null to read
  // as "".
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  const auto* field = v.as_object().if_contains("url");
  if (field == nullptr || field->is_null()) return true;
  if (!field->is_string()) return false;
  url = std::string(field->as_string());
  return true;
}

}  // namespace

void Handler::CreateReturn(const Request& req, Response& res) const {
  ReturnInput in;
  if (!Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    const Context ctx = ContextFrom(req);
    // The order as the caller may see it, and a buyer's own.
    const SalesOrder order = service_->Orders().Get(ctx, in.sales_order_id);
    // Has to come before the service call below, which stores the return; a refusal after it would
    // leave the return written.
    AuthorizeBuyerOrder(customer_resolver_, req, order.customer_id);
    httpresponse::OK(res, 201, req.request_id, service_->CreateReturn(ctx, in));
  });
}

void Handler::GetReturn(const Request& req, Response& res) const {
  Guarded(req, res, [&] {
    const Return r = service_->GetReturn(ContextFrom(req), PathID(req));
    // The customer is known only from the loaded return, so the check follows the read but
    // precedes the answer.
    AuthorizeBuyerOrder(customer_resolver_, req, r.customer_id);
    httpresponse::OK(res, 200, req.request_id, r);
  });
}

void Handler::ListReturns(const Request& req, Response& res) const {
  ReturnFilter f;
  f.page = paging::ParseInt(req.Query("page"));
  f.per_page = paging::ParseInt(req.Query("per_page"));
  f.sales_order_id = QueryID(req, "sales_order_id");
  f.customer_id = QueryID(req, "customer_id");
  f.store_id = QueryID(req, "store_id");
  if (f.store_id > 0) f.allowed_store_ids = std::vector<int64_t>{f.store_id};
  httpresponse::Guarded(req, res, httpresponse::RespondInternal,
                        [&] { Page(req, res, service_->ListReturns(ContextFrom(req), f)); });
}

void Handler::MyReturns(const Request& req, Response& res) const {
  const auth::User* user = auth::UserFrom(req);
  // Without a resolver the user cannot be tied to a customer, so the answer is the same 404 as for
  // a missing user.
  if (user == nullptr || !customer_resolver_) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  const Context ctx = ContextFrom(req);
  // A failed lookup is the server's failure, never an empty list.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const std::optional<int64_t> customer = customer_resolver_(ctx, user->id);
    if (!customer) {
      // A user with no customer record gets the default page: no returns, total 0, page 1 of 20
      // per page, whatever paging was asked for.
      Page(req, res, ReturnPage{});
      return;
    }
    ReturnFilter f;
    f.page = paging::ParseInt(req.Query("page"));
    f.per_page = paging::ParseInt(req.Query("per_page"));
    // Comes from the resolver alone; a customer_id in the query is not read here.
    f.customer_id = *customer;
    Page(req, res, service_->ListReturns(ctx, f));
  });
}

void Handler::AttachReceivedProof(const Request& req, Response& res) const {
  if (auth::UserFrom(req) == nullptr) {
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Unauthenticated");
    return;
  }
  std::string url;
  if (!ReadProofURL(req, url)) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "invalid request body");
    return;
  }
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->AttachReceivedProof(ContextFrom(req), PathID(req), url));
  });
}

}  // namespace sales::returns

// The handlers of the order reads: the list, the single order, the return
// and pickup lookups, the approver picker and the buyer's own orders.
#include <cctype>
#include <string>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/orders/handler.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace sales::orders {
namespace {

using httpserver::Request;
using httpserver::Response;

// The list's meta beside its pagination.
struct ListMeta {
  SalesOrdersSummary summary;
};
BOOST_DESCRIBE_STRUCT(ListMeta, (), (summary))

std::string Trimmed(std::string_view s) {
  // std::isspace is undefined for a negative value, which a byte above 127 becomes where char is
  // signed, so each byte is cast first.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The first non-empty of two trimmed query values.
std::string Either(const Request& req, std::string_view first, std::string_view second) {
  // Blank counts as empty here: a first value of only spaces falls through to the second. When
  // both are given, the first wins.
  std::string v = Trimmed(req.Query(first));
  return v.empty() ? Trimmed(req.Query(second)) : v;
}

// A query integer; 0 when it does not parse.
int64_t Int(const Request& req, std::string_view name) { return paging::ParseInt(req.Query(name)); }

// The success envelope with null data, as the lookups answer finding nothing.
void NullData(const Request& req, Response& res, const httpresponse::Pagination* p = nullptr) {
  // The literal null is appended between the opening and closing of the envelope, so the body
  // stays well formed only in this order.
  httpresponse::BeginData(res) += "null";
  httpresponse::EndData(res, 200, req.request_id, p);
}

}  // namespace

void Handler::ListOrders(const Request& req, Response& res) const {
  SOFilter f;
  f.page = Int(req, "page");
  f.per_page = Int(req, "per_page");
  f.search = Either(req, "search", "q");
  f.status = Trimmed(req.Query("status"));
  f.payment_status = Trimmed(req.Query("payment_status"));
  f.customer_id = Int(req, "customer_id");
  f.order_type = Either(req, "order_type", "type");
  f.source_type = Trimmed(req.Query("source_type"));
  f.date_from = Trimmed(req.Query("date_from"));
  f.date_to = Trimmed(req.Query("date_to"));
  f.store_id = ParseInt64Ptr(req.Query("store_id"));
  // Only the exact value 1 turns the exclusion on; "true" or " 1" leaves it off.
  f.exclude_pickup = req.Query("exclude_pickup") == "1";
  f.sort_by = Trimmed(req.Query("sort_by"));
  f.sort_dir = Trimmed(req.Query("sort_dir"));
  // The combined sort parameter counts only when sort_by is blank. A direction inside it replaces
  // sort_dir, while a bare key keeps the sort_dir already read.
  if (f.sort_by.empty()) {
    // "key" or "key:dir"; pieces after the second are ignored.
    const std::string sort = Trimmed(req.Query("sort"));
    const size_t colon = sort.find(':');
    f.sort_by = sort.substr(0, colon);
    if (colon != std::string::npos) {
      const size_t next = sort.find(':', colon + 1);
      // For "total:desc:x", colon is 5 and next is 10, so 4 characters from position 6 give
      // "desc". Without a second colon the count is npos and the rest of the string is taken.
      f.sort_dir = sort.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
    }
  }
  const Context ctx = ContextFrom(req);
  // A filter the list refuses (a malformed date) is the client's; only the
  // storage's own failures are 500.
  Guarded(req, res, [&] {
    const OrderListPage page = service_->List(ctx, std::move(f));
    ListMeta meta;
    // The inner try keeps a summary failure from reaching the outer guard, which would replace the
    // list with an error. The summary takes only the caller's context, so its figures do not
    // follow the filters above.
    try {
      meta.summary = service_->ListSummary(ctx);
    } catch (const std::exception& e) {
      // The list is still answered, with a zero summary.
      req.Log().Error("orders_summary_failed", {{"err", e.what()}});
    }
    // The page values come from the service, not the query: page=0 and per_page=500 are reported
    // as 1 and 20.
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, page.orders, page.page,
                                      page.per_page, page.total, meta);
  });
}

void Handler::GetOrder(const Request& req, Response& res) const {
  // On failure LoadOwnedOrder has already written the response, so the empty case must return
  // without writing again.
  const std::optional<SalesOrder> order = LoadOwnedOrder(req, res);
  if (!order) return;
  httpresponse::OK(res, 200, req.request_id, *order);
}

void Handler::ForReturnLookup(const Request& req, Response& res) const {
  const int64_t store_id = Int(req, "store_id");
  Guarded(req, res, [&] {
    SalesOrder order = service_->ForReturnLookup(ContextFrom(req), req.Query("number"));
    // A store mismatch gets the same not-found error as an unknown number. A store_id that is
    // missing, unparsable or not positive skips this check.
    if (store_id > 0 && order.store_id != store_id) throw errors::New(ErrNotFound);
    httpresponse::OK(res, 200, req.request_id, order);
  });
}

void Handler::ForPickupLookup(const Request& req, Response& res) const {
  const std::string number = Trimmed(req.Query("number"));
  Guarded(req, res, [&] {
    // With a number given, the service ignores the search text. Here q wins over search, the
    // reverse of ListOrders.
    const OrderListPage page =
        service_->ForPickupLookup(ContextFrom(req), number, Either(req, "q", "search"),
                                  Trimmed(req.Query("status")), Int(req, "page"),
                                  Int(req, "per_page"));
    // A number that matches nothing answers null data with its pagination, while an empty search
    // result stays an ordinary empty page.
    if (!number.empty() && page.orders.empty()) {
      const httpresponse::Pagination p{page.page, page.per_page, page.total};
      NullData(req, res, &p);
      return;
    }
    httpresponse::OKPaginated(res, 200, req.request_id, page.orders, page.page, page.per_page,
                              page.total);
  });
}

void Handler::ListSupervisors(const Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const std::vector<SupervisorOption> options = service_->ListSupervisors();
    // With no options the answer is null data rather than an empty array.
    if (options.empty()) {
      NullData(req, res);
      return;
    }
    httpresponse::OK(res, 200, req.request_id, options);
  });
}

void Handler::MyOrders(const Request& req, Response& res) const {
  const auth::User* user = auth::UserFrom(req);
  MyOrdersFilter f;
  f.page = Int(req, "page");
  f.per_page = Int(req, "per_page");
  f.status = req.Query("status");
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // Without a signed-in user the id passed is 0. When no customer is found for the id, the
    // service returns an empty page, still answered with 200. Page sizes up to 500 are kept here,
    // against 100 in ListOrders.
    const OrderListPage page = service_->MyOrders(ContextFrom(req), user ? user->id : 0, f);
    httpresponse::OKPaginated(res, 200, req.request_id, page.orders, page.page, page.per_page,
                              page.total);
  });
}

void Handler::MyOrdersSummary(const Request& req, Response& res) const {
  const auth::User* user = auth::UserFrom(req);
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // A user without a customer gets default counts instead of an error.
    const OrdersSummary counts = service_->MyOrdersSummary(ContextFrom(req), user ? user->id : 0);
    httpresponse::OK(res, 200, req.request_id, counts);
  });
}

}  // namespace sales::orders

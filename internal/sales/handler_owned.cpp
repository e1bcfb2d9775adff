// The owned-order load of the mutation and detail handlers, apart from the
// other helpers because it reads through the order reads.
#include <cctype>
#include <utility>

#include "internal/sales/handler_support.hpp"

namespace sales {
namespace {

std::string_view TrimBlank(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<SalesOrder> LoadOwnedOrder(const OrderReader& orders,
                                         const CustomerResolver& resolver,
                                         const httpserver::Request& req,
                                         httpserver::Response& res) {
  const std::string_view text = TrimBlank(req.PathParam("id"));
  // Out-of-range digits are no id here: they are looked up as a number.
  const int64_t id = ParseInt64Ptr(text).value_or(0);
  std::optional<SalesOrder> owned;
  Guarded(req, res, [&] {
    if (text.empty()) throw errors::New(ErrNotFound);
    const Context ctx = ContextFrom(req);
    // Anything but a positive id (a document number, zero, a negative
    // number) is looked up as an order number among the visible orders.
    SalesOrder order = id > 0 ? orders.Get(ctx, id) : orders.ForReturnLookup(ctx, text);
    AuthorizeBuyerOrder(resolver, req, order.customer_id);
    owned = std::move(order);
  });
  return owned;
}

}  // namespace sales

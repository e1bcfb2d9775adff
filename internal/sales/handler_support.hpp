#pragma once
// What every sales handler uses: the request context, the path id, optional
// integers, request bodies and the guard its bodies run under.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/sales/errors.hpp"
#include "internal/sales/ports.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/http.hpp"

namespace sales {

// The customer linked to a user: its id, or none when the user has no live
// customer. Throws when the lookup itself fails.
using CustomerResolver =
    std::function<std::optional<int64_t>(const Context& ctx, int64_t user_id)>;

// The signed-in user and the store scope that authentication put on the
// request.
Context ContextFrom(const httpserver::Request& req);

// The text as a base-10 signed 64-bit integer, untrimmed; 0 for text that is
// not one, the nearest 64-bit limit for digits beyond the range.
int64_t ParseID(std::string_view text);
// The `id` path parameter read by ParseID. Never answers by itself.
int64_t PathID(const httpserver::Request& req);
// A query text as a base-10 signed 64-bit integer, untrimmed; none when it
// is empty, not such a number or out of range.
std::optional<int64_t> ParseInt64Ptr(std::string_view text);

// Decodes the body into a described request record; false after answering
// 400 with the shared decoder's messages.
template <jsonx::Described T>
bool Decode(const httpserver::Request& req, httpserver::Response& res, T& out) {
  return httpresponse::Decode(req, res, out);
}
// The same for a record read by hand.
bool Decode(const httpserver::Request& req, httpserver::Response& res,
            const std::function<void(const boost::json::value&)>& read);

// Runs a handler body under the shared mapping, a failure without a value as
// a request's fault (the server's own failures 500); the closed-shift
// guard's refusal is answered as ErrShiftClosed, whatever else it wraps.
template <class F>
void Guarded(const httpserver::Request& req, httpserver::Response& res, F&& body) {
  httpresponse::Guarded(req, res, [&] {
    try {
      std::forward<F>(body)();
    } catch (const std::exception& e) {
      if (auto shift = ShiftRefusal(e)) throw *std::move(shift);
      throw;
    }
  });
}

// Returns when the caller may act on an order of the customer; throws
// ErrNotFound for a buyer's foreign order (so it answers like a missing
// one) and the resolver's own failure unchanged.
void AuthorizeBuyerOrder(const CustomerResolver& resolver, const httpserver::Request& req,
                         int64_t customer_id);

// The order named by the `id` path parameter (an id, else an order number)
// that the caller may see and act on, read through the order reads; none
// after it has answered the failure itself.
std::optional<SalesOrder> LoadOwnedOrder(const OrderReader& orders,
                                         const CustomerResolver& resolver,
                                         const httpserver::Request& req,
                                         httpserver::Response& res);

}  // namespace sales

#pragma once
// Request plumbing the inventory handlers (ledger, stock counts, transfers)
// share: route binding, optional middleware, the lenient integer reader of
// query and path text, and the shared guard their bodies run under (the
// values of errors.hpp carry their answers).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/router.hpp"

namespace inventory {

// How a query or path integer is read; every reader answers 0 for text that
// is not an integer. The handlers were written with different rules and the
// rules are part of their answers, so each names its own.
struct IntText {
  bool allow_plus = false;  // "+5" reads as 5
  bool saturate = false;    // out-of-range text reads as the nearest bound, not 0
};
int64_t ParseIntText(std::string_view s, IntText rules);

// The middlewares that are set, in order; an unset one is skipped.
std::vector<httpserver::Middleware> Present(std::initializer_list<httpserver::Middleware> mws);

// A route handler calling a const member of the shared handler object.
template <class H>
httpserver::Handler Bind(std::shared_ptr<const H> h,
                         void (H::*fn)(httpserver::Request&, httpserver::Response&) const) {
  return [h = std::move(h), fn](httpserver::Request& q, httpserver::Response& r) {
    ((*h).*fn)(q, r);
  };
}

}  // namespace inventory

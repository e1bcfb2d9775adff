#pragma once
// What every distribution handler reads off a request.
#include <cstdint>

#include "internal/auth/context.hpp"
#include "pkg/httpserver/http.hpp"
#include "pkg/paging/paging.hpp"

namespace distribution {

// Text that is not a 64-bit decimal integer reads as 0, which names no row.
inline int64_t PathID(const httpserver::Request& req) {
  return paging::ParseInt(req.PathParam("id"));
}
// The signed-in user, 0 when there is none.
inline int64_t UserID(const httpserver::Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

}  // namespace distribution

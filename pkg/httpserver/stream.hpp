#pragma once
// Answers too large to hold: a producer writes the body after the middlewares
// have run (they see the answer's status and headers, with an empty body), and
// the server sends what it writes as it comes, with chunked transfer.
#include <functional>
#include <string_view>

#include "pkg/httpserver/http.hpp"

namespace httpserver {

// Takes the next bytes; false once the client is gone or does not read, and
// the producer then returns early.
using BodyWriter = std::function<bool(std::string_view bytes)>;
using BodyProducer = std::function<void(const BodyWriter& write)>;

// The body of the answer to `req` comes from `produce`, once the chain is done
// and when the answer's own body is empty. What it throws ends the connection
// without the last chunk, so the client sees a cut answer, never a whole one.
void StreamBody(Request& req, BodyProducer produce);

// Takes the producer of the answer to `req` (once); empty when there is none.
// Dropping it drops whatever it holds.
BodyProducer TakeBodyStream(Request& req);

}  // namespace httpserver

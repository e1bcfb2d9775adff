/*
 * Replays a byte string through the server's request parser in growing slices, then copies the
 * method, target and header fields into a plain Request. The caller's record is touched only after
 * the whole section has parsed, so the other outcomes leave it as it was.
 */
#include "pkg/httpserver/headerparse.hpp"

#include "pkg/httpserver/framing.hpp"

#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>

namespace httpserver {

namespace bhttp = boost::beast::http;

HeaderOutcome ParseHeaderSection(std::string_view bytes, uint32_t header_limit, size_t chunk,
                                 Request& out) {
  RequestParser parser;
  ChunkBounds chunks;
  BoundParser(parser, EffectiveHeaderLimit(header_limit), chunks);
  parser.eager(false);
  // A chunk of 0 would never move `arrived` forward, and the loop below would not end.
  chunk = std::max<size_t>(chunk, 1);
  size_t consumed = 0;
  size_t arrived = 0;
  while (!parser.is_header_done()) {
    if (arrived == bytes.size()) return HeaderOutcome::kIncomplete;
    arrived = std::min(bytes.size(), arrived + chunk);
    boost::beast::error_code ec;
    for (;;) {
      std::string_view avail = bytes.substr(consumed, arrived - consumed);
      size_t used = parser.put(boost::asio::buffer(avail.data(), avail.size()), ec);
      consumed += used;
      if (ec || parser.is_header_done() || used == 0) break;
    }
    // The parser's limit counts only what it has not parsed yet.
    if (ec == bhttp::error::header_limit || consumed > EffectiveHeaderLimit(header_limit)) {
      return HeaderOutcome::kTooLarge;
    }
    // The unparsed tail stays unconsumed, so the next slice offers it again with `chunk` more
    // bytes behind it.
    if (ec == bhttp::error::need_more) continue;
    if (ec) return HeaderOutcome::kMalformed;
  }
  const auto& msg = parser.get();
  out.method = std::string(msg.method_string());
  out.target = std::string(msg.target());
  // Fields are appended, repeated names included, so `out` should come in with an empty header
  // list.
  for (const auto& f : msg) {
    out.headers.Add(std::string_view(f.name_string()), std::string_view(f.value()));
  }
  return HeaderOutcome::kComplete;
}

}  // namespace httpserver

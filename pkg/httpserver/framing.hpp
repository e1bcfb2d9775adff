#pragma once
// How a request's body is delimited, decided from its header section alone,
// and the bounds on every byte of a chunked body's framing. A request whose
// framing two readers could take two ways (a proxy in front and this server)
// is refused and its connection closed: what follows it on the wire cannot be
// told apart from a request of its own.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pkg/httpserver/http.hpp"

namespace httpserver {

enum class BodyKind { kNone, kLength, kChunked };

struct Framing {
  BodyKind body = BodyKind::kNone;
  // The declared length (kLength).
  uint64_t length = 0;
  // 0 for a soundly framed request; else the status it is refused with, and
  // the connection closes after the answer.
  unsigned refuse = 0;
  // What was wrong, for the log.
  std::string_view why;
};

// The body length of a request of HTTP `version` (10, 11) with these header
// fields. Refused: a Transfer-Encoding on HTTP/1.0, with a Content-Length, or
// whose last coding is not chunked (400), or with a coding before chunked that
// the server does not decode (501); Content-Lengths that are not digits or
// differ; an HTTP/1.1 request without Host, any with two, or a Host value
// that is no host (400).
Framing DecideFraming(unsigned version, std::span<const Headers::Field> fields);

// Bytes the connection holds unparsed at once: a chunk-size line with its
// extensions, or a trailer section, longer than this is refused.
inline constexpr size_t kReadBufferLimit = 128 << 10;
// Chunks in one body (a body of 10 MB sent a byte at a time costs a parse per byte).
inline constexpr size_t kMaxChunks = 1 << 16;
// Chunk extensions, all chunks of a body together; nothing here reads them.
inline constexpr size_t kMaxChunkExtensions = 8 << 10;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Counts a chunked body's chunks and extension bytes; the parser's chunk
// header callback. It must outlive the parser it is set on.
class ChunkBounds {
 public:
  void Reset() {
    chunks_ = 0;
    extension_bytes_ = 0;
  }
  void operator()(uint64_t size, boost::beast::string_view extensions,
                  boost::beast::error_code& ec);

 private:
  size_t chunks_ = 0;
  size_t extension_bytes_ = 0;
};

// A new request parser with the server's header limit and the chunk bounds.
// The body limit is set once the header is judged (see ServerOptions).
void BoundParser(RequestParser& parser, uint32_t header_limit, ChunkBounds& chunks);

// The status a request is refused with for a parse error met while reading
// its body (a malformed chunk, an over-long line or trailer), or 0 when the
// error is the connection's (closed, timed out) and there is no one to answer.
unsigned BodyErrorStatus(const boost::beast::error_code& ec);

// A whole request, as the server reads it, fed `chunk` bytes at a time:
// header section, framing decision, then the body under `body_limit` (0: any).
struct FrameResult {
  enum class Outcome { kIncomplete, kComplete, kRefused, kTooLarge };
  Outcome outcome = Outcome::kIncomplete;
  unsigned status = 0;  // kRefused
  Framing framing;
  size_t body_size = 0;
  // Bytes of the input the request took (kComplete).
  size_t consumed = 0;
  // The most bytes held unparsed at any time.
  size_t most_held = 0;
};
FrameResult FrameRequest(std::string_view bytes, uint32_t header_limit, uint64_t body_limit,
                         size_t chunk);

}  // namespace httpserver

/*
 * Decides from a request's header fields how its body is delimited, and bounds what a chunked body
 * may cost. DecideFraming first gathers facts from every field and only then judges them, so a
 * conflict is found whichever field came first. FrameRequest runs a whole request through a Beast
 * parser in simulated reads: header, framing decision, then body under its limit. BoundParser must
 * prepare the parser before the first bytes, and BodyErrorStatus turns later parse errors into an
 * answer status.
 */
#include "pkg/httpserver/framing.hpp"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <optional>

namespace httpserver {

namespace bhttp = boost::beast::http;

namespace {

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `each` with every element of a comma-separated field value, white
// space around it trimmed (empty ones too: the caller decides).
template <class Each>
void ForEachElement(std::string_view value, Each&& each) {
  // Runs at least once, so an empty value yields one empty element, and "5," yields "5" and then
  // an empty one.
  for (;;) {
    const size_t comma = value.find(',');
    each(TrimOWS(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

std::optional<uint64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161, a next digit of 5 gives
    // exactly UINT64_MAX and passes; for 6 the bound drops to 1844674407370955160 and the number
    // is rejected.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// uri-host [ ":" port ]: letters, digits, the unreserved and sub-delimiter
// marks, '%' escapes and the brackets of an IPv6 literal.
bool HostValue(std::string_view v) {
  // An empty value passes, as all_of holds for no characters; a space, '/' or '@' is not listed
  // and fails.
  static constexpr std::string_view kMarks = "-._~%!$&'()*+,;=:[]";
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

// `why` is kept as a view, so pass string literals or text that outlives the Framing.
Framing Refused(unsigned status, std::string_view why) {
  return {.body = BodyKind::kNone, .length = 0, .refuse = status, .why = why};
}

}  // namespace

Framing DecideFraming(unsigned version, std::span<const Headers::Field> fields) {
  int hosts = 0;
  bool host_bad = false;
  std::optional<uint64_t> length;
  bool length_bad = false;
  bool lengths_differ = false;
  bool has_te = false;
  int codings = 0;
  int chunked = 0;
  bool last_chunked = false;
  for (const auto& f : fields) {
    if (EqualFold(f.name, "Host")) {
      ++hosts;
      if (!HostValue(f.value)) host_bad = true;
    } else if (EqualFold(f.name, "Content-Length")) {
      // A list of one value repeated is that value.
      ForEachElement(f.value, [&](std::string_view e) {
        // An empty element is no number, so both an empty Content-Length and "5," are malformed.
        // "5, 5" keeps 5, while "5,6" sets lengths_differ.
        const auto v = Digits(e);
        if (!v) {
          length_bad = true;
        } else if (length && *length != *v) {
          lengths_differ = true;
        } else {
          length = v;
        }
      });
    } else if (EqualFold(f.name, "Transfer-Encoding")) {
      has_te = true;
      ForEachElement(f.value, [&](std::string_view e) {
        // Empty elements are not codings: a value of " , " leaves last_chunked false and is
        // refused below for that.
        if (e.empty()) return;
        ++codings;
        // Overwritten by each coding and carried across field lines, so "chunked" on one line and
        // "gzip" on the next ends as false.
        last_chunked = EqualFold(e, "chunked");
        if (last_chunked) ++chunked;
      });
    }
  }
  // The first failed check names the reason. Two Hosts are refused in either version, a missing
  // one only from HTTP/1.1 on.
  if (hosts > 1) return Refused(400, "more than one Host");
  if (hosts == 0 && version >= 11) return Refused(400, "no Host");
  if (host_bad) return Refused(400, "malformed Host");
  if (length_bad) return Refused(400, "malformed Content-Length");
  if (lengths_differ) return Refused(400, "Content-Lengths differ");
  if (has_te) {
    if (version < 11) return Refused(400, "Transfer-Encoding in HTTP/1.0");
    if (length) return Refused(400, "Content-Length with Transfer-Encoding");
    if (!last_chunked) return Refused(400, "last transfer coding is not chunked");
    if (chunked > 1) return Refused(400, "chunked more than once");
    // Reached only with a single chunked in last place, so a second coding must stand before it:
    // "gzip, chunked" counts 2 and gets 501, while "chunked, chunked" has already got 400.
    if (codings > 1) return Refused(501, "transfer coding not implemented");
    return {.body = BodyKind::kChunked, .length = 0, .refuse = 0, .why = {}};
  }
  // A declared length of 0 is still kLength; kNone is left for requests with neither field.
  if (length) return {.body = BodyKind::kLength, .length = *length, .refuse = 0, .why = {}};
  return {};
}

void ChunkBounds::operator()(uint64_t, boost::beast::string_view extensions,
                             boost::beast::error_code& ec) {
  extension_bytes_ += extensions.size();
  // Chunk number 65536 is still accepted and the next one fails. An error set here stops the
  // parser, and BodyErrorStatus maps either code to 400.
  if (++chunks_ > kMaxChunks) {
    ec = bhttp::error::bad_chunk;
  } else if (extension_bytes_ > kMaxChunkExtensions) {
    ec = bhttp::error::bad_chunk_extension;
  }
}

void BoundParser(RequestParser& parser, uint32_t header_limit, ChunkBounds& chunks) {
  parser.header_limit(header_limit);
  // The cap is applied after the header: a declared length over it is
  // answered by the middleware, not refused as a malformed request.
  parser.body_limit(boost::none);
  // Clears the counts of an earlier request, so one ChunkBounds can serve several parsers in turn.
  chunks.Reset();
  parser.on_chunk_header(chunks);
}

unsigned BodyErrorStatus(const boost::beast::error_code& ec) {
  // Comparing categories sorts out socket and timer errors, which do not belong to Beast's HTTP
  // category and leave no one to answer.
  if (!ec || ec.category() != bhttp::make_error_code(bhttp::error::bad_chunk).category()) {
    return 0;
  }
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec == bhttp::error::need_more) {
    return 0;
  }
  if (ec == bhttp::error::body_limit) return 413;
  // A malformed chunk or trailer, or a line past kReadBufferLimit.
  return 400;
}

FrameResult FrameRequest(std::string_view bytes, uint32_t header_limit, uint64_t body_limit,
                         size_t chunk) {
  FrameResult r;
  RequestParser parser;
  ChunkBounds chunks;
  BoundParser(parser, header_limit, chunks);
  // Without eager parsing, put stops at the end of the header, so the framing is judged before
  // body bytes are parsed.
  parser.eager(false);
  // A step of 0 would never bring in a byte, and the loop would not end.
  chunk = std::max<size_t>(chunk, 1);
  size_t consumed = 0;
  size_t arrived = 0;
  bool header = true;
  auto refuse = [&](unsigned status) {
    r.outcome = FrameResult::Outcome::kRefused;
    r.status = status;
    return r;
  };
  bool read = true;
  for (;;) {
    if (read) {
      // The input ran out before the request did; the outcome is still kIncomplete.
      if (arrived == bytes.size()) return r;
      // A read takes what room the bounded buffer has left.
      const size_t room = consumed + kReadBufferLimit - arrived;
      // The buffer is full and the parser could use none of it, so waiting for more cannot help.
      if (room == 0) return refuse(header ? 431 : 400);
      arrived = std::min({bytes.size(), arrived + chunk, arrived + room});
      r.most_held = std::max(r.most_held, arrived - consumed);
    }
    boost::beast::error_code ec;
    for (;;) {
      const std::string_view avail = bytes.substr(consumed, arrived - consumed);
      const size_t used = parser.put(boost::asio::buffer(avail.data(), avail.size()), ec);
      consumed += used;
      if (ec || parser.is_done() || used == 0) break;
      if (header && parser.is_header_done()) break;
    }
    // need_more only asks for another read and is no failure of the request.
    if (ec == bhttp::error::need_more) ec = {};
    // The parser's limit counts only what it has not parsed yet (see the server).
    if (header && !ec && consumed > header_limit) ec = bhttp::error::header_limit;
    if (ec) {
      if (header) return refuse(ec == bhttp::error::header_limit ? 431 : 400);
      if (ec == bhttp::error::body_limit) {
        r.outcome = FrameResult::Outcome::kTooLarge;
        return r;
      }
      return refuse(BodyErrorStatus(ec));
    }
    if (header && parser.is_header_done()) {
      header = false;
      const auto& msg = parser.get();
      Headers fields;
      for (const auto& f : msg) {
        fields.Add(std::string_view(f.name_string()), std::string_view(f.value()));
      }
      r.framing = DecideFraming(msg.version(), fields.Fields());
      if (r.framing.refuse) return refuse(r.framing.refuse);
      // A declared length is judged before any body is read. A chunked body declares none, so the
      // limit set on the parser below has to catch it while reading.
      if (body_limit > 0 && r.framing.body == BodyKind::kLength && r.framing.length > body_limit) {
        r.outcome = FrameResult::Outcome::kTooLarge;
        return r;
      }
      if (body_limit > 0) parser.body_limit(body_limit);
      parser.eager(true);
      // The bytes already here may hold the body.
      read = consumed == arrived;
      if (!parser.is_done()) continue;
    }
    if (parser.is_done()) break;
    // The bytes at hand were not enough to finish, so the next round must read.
    read = true;
  }
  r.outcome = FrameResult::Outcome::kComplete;
  r.body_size = parser.get().body().size();
  r.consumed = consumed;
  return r;
}

}  // namespace httpserver

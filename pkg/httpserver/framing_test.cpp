/*
 * Tests request framing at two levels: DecideFraming on bare header fields, and FrameRequest on
 * whole requests fed in pieces. The tables pair each malformed or ambiguous form with the status
 * it must be refused with, next to close neighbours that must be accepted. The whole-request tests
 * also check that buffering stays within its bound and that a refusal holds when another request
 * follows directly in the same bytes.
 */
#include "pkg/httpserver/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using httpserver::BodyKind;
using httpserver::FrameResult;

httpserver::Headers Fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  httpserver::Headers h;
  for (const auto& [n, v] : fields) h.Add(n, v);
  return h;
}

// A case with `refuse` 0 must also match in body kind and length. For refused cases those two keep
// their defaults and are not compared; only a reason has to be present.
TEST(Framing, BodyLengthFromTheHeaderSection) {
  struct Case {
    std::string name;
    unsigned version;
    std::vector<std::pair<std::string, std::string>> fields;
    unsigned refuse;
    BodyKind body = BodyKind::kNone;
    uint64_t length = 0;
  };
  // Several cases sit on either side of an edge. 18446744073709551615 is the largest 64-bit value
  // and passes, one more is refused. "chunked;x=1" and "xchunked" are compared whole and so are
  // not chunked. The cases on two lines must end like their comma-separated forms: 400 when gzip
  // comes last, 501 when chunked does.
  const std::vector<Case> cases = {
      {"no body", 11, {{"Host", "a"}}, 0},
      {"length", 11, {{"Host", "a"}, {"Content-Length", "12"}}, 0, BodyKind::kLength, 12},
      {"length zero", 11, {{"Host", "a"}, {"Content-Length", "0"}}, 0, BodyKind::kLength, 0},
      {"same length twice", 11, {{"Host", "a"}, {"Content-Length", "5"}, {"content-length", "5"}},
       0, BodyKind::kLength, 5},
      {"same length listed", 11, {{"Host", "a"}, {"Content-Length", "5, 5"}}, 0,
       BodyKind::kLength, 5},
      {"lengths differ", 11, {{"Host", "a"}, {"Content-Length", "5"}, {"Content-Length", "6"}},
       400},
      {"listed lengths differ", 11, {{"Host", "a"}, {"Content-Length", "5,6"}}, 400},
      {"length not digits", 11, {{"Host", "a"}, {"Content-Length", "0x10"}}, 400},
      {"length signed", 11, {{"Host", "a"}, {"Content-Length", "+5"}}, 400},
      {"length empty", 11, {{"Host", "a"}, {"Content-Length", ""}}, 400},
      {"length past 64 bits", 11, {{"Host", "a"}, {"Content-Length", "18446744073709551616"}},
       400},
      {"length of 64 bits", 11, {{"Host", "a"}, {"Content-Length", "18446744073709551615"}}, 0,
       BodyKind::kLength, UINT64_MAX},
      {"chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked"}}, 0, BodyKind::kChunked},
      {"chunked in capitals", 11, {{"Host", "a"}, {"transfer-encoding", "CHUNKED"}}, 0,
       BodyKind::kChunked},
      {"gzip", 11, {{"Host", "a"}, {"Transfer-Encoding", "gzip"}}, 400},
      {"identity", 11, {{"Host", "a"}, {"Transfer-Encoding", "identity"}}, 400},
      {"xchunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "xchunked"}}, 400},
      {"chunked then gzip", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked, gzip"}}, 400},
      {"chunked then gzip on two lines", 11,
       {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}, 400},
      {"chunked with a parameter", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked;x=1"}},
       400},
      {"empty coding list", 11, {{"Host", "a"}, {"Transfer-Encoding", " , "}}, 400},
      {"chunked twice", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked, chunked"}}, 400},
      {"gzip then chunked: not decoded", 11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}}, 501},
      {"gzip then chunked on two lines", 11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, 501},
      {"length with chunked", 11,
       {{"Host", "a"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400},
      {"chunked with length", 11,
       {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 400},
      {"gzip with length", 11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}}, 400},
      {"HTTP/1.0 chunked", 10, {{"Transfer-Encoding", "chunked"}}, 400},
      {"HTTP/1.0 chunked keep-alive", 10,
       {{"Connection", "keep-alive"}, {"Transfer-Encoding", "chunked"}}, 400},
      {"HTTP/1.0 without Host", 10, {{"Content-Length", "3"}}, 0, BodyKind::kLength, 3},
      {"HTTP/1.1 without Host", 11, {{"Content-Length", "3"}}, 400},
      {"two Host lines", 11, {{"Host", "a"}, {"Host", "b"}}, 400},
      {"two Host lines in HTTP/1.0", 10, {{"Host", "a"}, {"host", "a"}}, 400},
      {"empty Host", 11, {{"Host", ""}}, 0},
      {"Host with port", 11, {{"Host", "127.0.0.1:8080"}}, 0},
      {"Host IPv6 literal", 11, {{"Host", "[::1]:8080"}}, 0},
      {"Host with a space", 11, {{"Host", "a b"}}, 400},
      {"Host with a path", 11, {{"Host", "a/b"}}, 400},
      {"Host with user info", 11, {{"Host", "u@a"}}, 400},
  };
  for (const auto& c : cases) {
    const auto fields = Fields(c.fields);
    const auto f = httpserver::DecideFraming(c.version, fields.Fields());
    // The reason is printed on a mismatch, which shows the check that fired when a case is refused
    // unexpectedly.
    EXPECT_EQ(f.refuse, c.refuse) << c.name << " (" << f.why << ")";
    if (c.refuse == 0) {
      EXPECT_EQ(f.body, c.body) << c.name;
      EXPECT_EQ(f.length, c.length) << c.name;
    } else {
      EXPECT_FALSE(f.why.empty()) << c.name;
    }
  }
}

// Whole requests fed to the parser as the server reads them: the chunked
// framing is bounded and every malformed body refused, never taken half.
TEST(Framing, ChunkedBodiesAreBounded) {
  // Shared by all cases, so the framing decision always comes out as chunked and only the body
  // differs.
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string body;
    FrameResult::Outcome outcome;
    size_t body_size = 0;
  };
  using O = FrameResult::Outcome;
  std::string many_chunks;
  // The <= makes 65537 data chunks, one more than allowed. Their 65537 bytes of data stay far
  // below the 1 MiB body limit, so it is the chunk count that refuses them.
  for (size_t i = 0; i <= httpserver::kMaxChunks; ++i) many_chunks += "1\r\nx\r\n";
  many_chunks += "0\r\n\r\n";
  std::string long_extensions;
  // Each extension is a little over 4000 bytes. Two stay under the shared bound of 8192 and the
  // third crosses it, though no single line comes near the read buffer limit.
  for (int i = 0; i < 3; ++i) long_extensions += "1;e=" + std::string(4000, 'v') + "\r\nx\r\n";
  long_extensions += "0\r\n\r\n";
  // Chunk sizes are hexadecimal: "100001" is 1048577, one byte over the limit of 1 << 20, and is
  // judged from the size line before any data arrives. "10000000000000000" is 2 to the 64th and
  // does not fit. The 1 MB trailer, extension and run of zeros are each a single line longer than
  // the 128 KiB the buffer may hold.
  const std::vector<Case> cases = {
      {"two chunks", "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n", O::kComplete, 5},
      {"a trailer", "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", O::kComplete, 3},
      {"leading zeros", "0003\r\nabc\r\n0\r\n\r\n", O::kComplete, 3},
      {"size zz", "zz\r\nabc\r\n0\r\n\r\n", O::kRefused},
      {"size -1", "-1\r\nabc\r\n0\r\n\r\n", O::kRefused},
      {"size 0x2", "0x2\r\nab\r\n0\r\n\r\n", O::kRefused},
      {"size past 64 bits", "10000000000000000\r\nab\r\n0\r\n\r\n", O::kRefused},
      {"no CRLF after the data", "3\r\nabcXY0\r\n\r\n", O::kRefused},
      {"trailer of 1 MB", "3\r\nabc\r\n0\r\nX-T: " + std::string(1 << 20, 't') + "\r\n\r\n",
       O::kRefused},
      {"extension of 1 MB", "3;e=" + std::string(1 << 20, 'e') + "\r\nabc\r\n0\r\n\r\n",
       O::kRefused},
      {"1 MB of leading zeros", std::string(1 << 20, '0') + "3\r\nabc\r\n0\r\n\r\n",
       O::kRefused},
      {"extensions past their bound together", long_extensions, O::kRefused},
      {"too many chunks", many_chunks, O::kRefused},
      {"chunk over the body limit", "100001\r\n", O::kTooLarge},
  };
  for (const auto& c : cases) {
    // Reads of 7 bytes split size lines, CRLFs and data at awkward places. Reads of 64 KiB bring
    // the header and the start of the body together, so the bytes left after the header must be
    // parsed without another read.
    for (size_t chunk : {size_t{7}, size_t{64 << 10}}) {
      const auto r = httpserver::FrameRequest(head + c.body, 65535, 1 << 20, chunk);
      EXPECT_EQ(r.outcome, c.outcome) << c.name << " in reads of " << chunk;
      // Only a refusal carries a status; kTooLarge leaves it at 0.
      if (c.outcome == O::kRefused) {
        EXPECT_EQ(r.status, 400u) << c.name;
      }
      if (c.outcome == O::kComplete) {
        EXPECT_EQ(r.body_size, c.body_size) << c.name;
      }
      // Checked for every outcome, since a refused 1 MB line must not have been buffered whole
      // before it was refused.
      EXPECT_LE(r.most_held, httpserver::kReadBufferLimit) << c.name;
    }
  }
}

// What a refused framing hides after it is never read as a request: the
// parse stops at the refusal.
TEST(Framing, RefusedFramingStopsTheConnection) {
  // A complete and valid request by itself, so it would parse if reading went on past the refused
  // one.
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    std::string name;
    std::string head;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"gzip", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"HTTP/1.0 chunked", "POST /x HTTP/1.0\r\nConnection: keep-alive\r\n"
       "Transfer-Encoding: chunked\r\n\r\n", 400},
      {"gzip with length", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n"
       "Content-Length: 3\r\n\r\n", 400},
      {"no Host", "GET /x HTTP/1.1\r\n\r\n", 400},
      {"10,000 short fields", [] {
         // Each field is 8 bytes, so 10,000 of them make 80,000 and pass the header limit of 65535
         // although every line is short. The limit has to count the header as a whole, hence 431
         // and not 400.
         std::string h = "GET /x HTTP/1.1\r\nHost: a\r\n";
         for (int i = 0; i < 10000; ++i) h += "X-A: b\r\n";
         return h + "\r\n";
       }(), 431},
  };
  for (const auto& c : cases) {
    // In the short cases one read of 64 KiB brings the head and the hidden request together, so
    // the refusal must hold with those bytes already in the buffer.
    const auto r = httpserver::FrameRequest(c.head + hidden, 65535, 1 << 20, 1 << 16);
    EXPECT_EQ(r.outcome, FrameResult::Outcome::kRefused) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

}  // namespace

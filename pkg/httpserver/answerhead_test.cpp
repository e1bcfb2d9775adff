/*
 * Checks the head writers in two ways: one answer against its literal bytes, then the direct
 * writer against the Beast message writer over a grid of versions, statuses, field sets, lengths
 * and connection modes. The literal check anchors the format, since a comparison alone would pass
 * if both writers were wrong in the same way. The fixed date keeps the output repeatable.
 */
#include "pkg/httpserver/answerhead.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using httpserver::AnswerHead;
using httpserver::Headers;

constexpr std::string_view kDate = "Tue, 15 Dec 2026 05:00:00 GMT";

Headers Fields(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  Headers h;
  for (const auto& [name, value] : list) h.Add(name, value);
  return h;
}

// with_length is left at its default of true, so Content-Length appears. Connection: close appears
// because HTTP/1.1 would otherwise stay open.
TEST(AnswerHead, UsualAnswerSpelledOut) {
  Headers h = Fields({{"Content-Type", "application/json"}, {"X-Request-Id", "abc"}});
  std::string out;
  httpserver::WriteAnswerHead({.version = 11,
                               .status = 201,
                               .fields = &h,
                               .body_size = 12,
                               .keep_alive = false,
                               .date = kDate},
                              out);
  EXPECT_EQ(
      out,
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Request-Id: abc\r\n"
      "Date: Tue, 15 Dec 2026 05:00:00 GMT\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
}

// The direct writer must send what the library's message type sends, byte for
// byte, for every combination the server can meet.
TEST(AnswerHead, SameBytesAsTheLibraryMessage) {
  // Only the sets without Date, Connection, Content-Length or Transfer-Encoding, in whatever case,
  // reach the direct code. The others show that Plain hands them over: were one missed, the direct
  // writer would add its own field beside the handler's and the bytes would differ.
  const std::vector<Headers> field_sets = {
      Fields({}),
      Fields({{"Content-Type", "application/json; charset=utf-8"},
              {"X-Content-Type-Options", "nosniff"},
              {"X-Frame-Options", "DENY"},
              {"X-Request-Id", "0f3c"},
              {"Set-Cookie", "a=1"},
              {"Set-Cookie", "b=2"}}),
      Fields({{"content-type", "text/plain"}, {"X-Custom", ""}}),
      Fields({{"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"Content-Type", "text/plain"}}),
      Fields({{"Connection", "close"}}),
      Fields({{"connection", "keep-alive"}, {"Vary", "Origin"}}),
      Fields({{"Content-Length", "5"}}),
      Fields({{"Transfer-Encoding", "chunked"}}),
      Fields({{"DATE", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"content-length", "5"}}),
      Fields({{"Allow", "GET, POST"}, {"Content-Disposition", "attachment; filename=\"a.csv\""}}),
  };
  for (unsigned version : {10u, 11u}) {
    // 100, 101, 204 and 304 allow no body and take the message path; 799 has no named status in
    // the library, so its reason text must match too.
    for (unsigned status : {100u, 101u, 200u, 201u, 204u, 206u, 301u, 304u, 400u, 404u, 405u, 413u,
                            429u, 431u, 500u, 503u, 599u, 799u}) {
      for (const Headers& fields : field_sets) {
        for (bool with_length : {true, false}) {
          // 0 exercises the single-digit case of the length conversion, 1234567 one with several
          // different digits, where a reversed order would show.
          for (size_t body_size : {size_t{0}, size_t{7}, size_t{1234567}}) {
            for (bool keep_alive : {true, false}) {
              const AnswerHead a{.version = version,
                                 .status = status,
                                 .fields = &fields,
                                 .with_length = with_length,
                                 .body_size = body_size,
                                 .keep_alive = keep_alive,
                                 .date = kDate};
              std::string direct, reference;
              bool direct_threw = false, reference_threw = false;
              try {
                httpserver::WriteAnswerHead(a, direct);
              } catch (const std::invalid_argument&) {
                direct_threw = true;
              }
              try {
                httpserver::WriteAnswerHeadByMessage(a, reference);
              } catch (const std::invalid_argument&) {
                reference_threw = true;
              }
              // A 204 with a length and a body size of 7 must throw from both writers. Both
              // strings are then still empty, so the comparison of bytes below holds as well.
              ASSERT_EQ(direct_threw, reference_threw) << status << " " << body_size;
              ASSERT_EQ(direct, reference)
                  << "version " << version << " status " << status << " length " << with_length
                  << " size " << body_size << " keep-alive " << keep_alive;
            }
          }
        }
      }
    }
  }
}

}  // namespace

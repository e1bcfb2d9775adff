#pragma once
// The status line and header section of an answer, as the server sends them.
#include <string>
#include <string_view>

#include "pkg/httpserver/http.hpp"

namespace httpserver {

struct AnswerHead {
  unsigned version = 11;  // 10 or 11
  unsigned status = 200;
  const Headers* fields = nullptr;  // the handler's fields, in order
  // Content-Length with `body_size`; off for an answer to HEAD.
  bool with_length = true;
  size_t body_size = 0;
  bool keep_alive = true;
  std::string_view date;  // used when the fields carry no Date
};

// Appends the status line ("HTTP/1.1 404 Not Found" and CRLF) to `out`.
void WriteStatusLine(unsigned version, unsigned status, std::string& out);

// Appends the head to `out`: the fields in order, then Date, Content-Length
// and Connection as the HTTP library's message type sets them.
void WriteAnswerHead(const AnswerHead& a, std::string& out);
// The same through the HTTP library's message type: the reference for the
// answers the direct writer leaves to it.
void WriteAnswerHeadByMessage(const AnswerHead& a, std::string& out);

}  // namespace httpserver

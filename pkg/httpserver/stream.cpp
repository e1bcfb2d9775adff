/*
 * Parks a body producer among the request's values, keyed by a private variable's address, until
 * it is taken out once.
 */
#include "pkg/httpserver/stream.hpp"

#include <memory>
#include <utility>

namespace httpserver {
namespace {

const char kBodyStreamKey = 0;

}  // namespace

void StreamBody(Request& req, BodyProducer produce) {
  req.SetValue(&kBodyStreamKey, std::make_shared<BodyProducer>(std::move(produce)));
}

BodyProducer TakeBodyStream(Request& req) {
  auto* p = req.Value<BodyProducer>(&kBodyStreamKey);
  if (!p) return {};
  // A moved-from std::function has unspecified contents, hence the reset.
  BodyProducer out = std::move(*p);
  *p = nullptr;
  return out;
}

}  // namespace httpserver

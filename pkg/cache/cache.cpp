/*
 * Stores and reads expiring string entries through a shared redis client. Failures, including a
 * missing client or an exception from a command, come back as error values, so a caller can carry
 * on without the cache.
 */
#include "pkg/cache/cache.hpp"

#include <exception>
#include <string>
#include <utility>

#include "pkg/redis/redis.hpp"

namespace cache {
namespace {

const errors::Kind ErrNoClient{"cache: no redis client"};

// Carries the server's own error text to the caller.
errors::ErrorPtr ReplyError(const redis::Reply& reply) {
  return std::make_shared<errors::Error>(errors::Text(reply.Str()));
}

}  // namespace

Redis::Redis(std::shared_ptr<redis::Client> client) : client_(std::move(client)) {}

Lookup Redis::Get(std::string_view key) {
  Lookup out;
  if (!client_) {
    out.error = std::make_shared<errors::Error>(ErrNoClient);
    return out;
  }
  try {
    redis::Reply reply = client_->Command({"GET", key});
    // A missing key is an ordinary miss: found keeps its default and no error is set.
    if (reply.IsNil()) return out;
    if (reply.IsError()) {
      out.error = ReplyError(reply);
      return out;
    }
    if (!reply.IsString()) {
      out.error = std::make_shared<errors::Error>(errors::Text("cache: unexpected reply to GET"));
      return out;
    }
    out.value = reply.Str();
    // Set only after a string reply, so an empty stored value still counts as found.
    out.found = true;
  } catch (const std::exception& e) {
    out.error = errors::Capture(e);
  }
  return out;
}

errors::ErrorPtr Redis::Set(std::string_view key, std::string_view value,
                            std::chrono::milliseconds lifetime) {
  if (!client_) return std::make_shared<errors::Error>(ErrNoClient);
  // An entry without expiry would outlive every change in the database.
  if (lifetime <= std::chrono::milliseconds::zero()) {
    return std::make_shared<errors::Error>(errors::Text("cache: lifetime must be positive"));
  }
  // Whole seconds go out as EX, anything finer as PX: 2000 ms becomes EX 2, 1500 ms becomes PX
  // 1500, so no fraction is lost.
  const bool whole_seconds = lifetime % std::chrono::seconds(1) == std::chrono::milliseconds::zero();
  const std::string amount = std::to_string(
      whole_seconds ? std::chrono::duration_cast<std::chrono::seconds>(lifetime).count()
                    : lifetime.count());
  try {
    redis::Reply reply = client_->Command({"SET", key, value, whole_seconds ? "EX" : "PX", amount});
    if (reply.IsError()) return ReplyError(reply);
  } catch (const std::exception& e) {
    return errors::Capture(e);
  }
  return nullptr;
}

std::shared_ptr<Redis> New(std::shared_ptr<redis::Client> client) {
  return std::make_shared<Redis>(std::move(client));
}

}  // namespace cache

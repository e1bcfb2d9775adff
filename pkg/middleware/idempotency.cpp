#include "pkg/middleware/idempotency.hpp"
#include "pkg/logger/logger.hpp"

#include <openssl/evp.h>

#include <thread>

#include "pkg/errors/errors.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/redis/idempotency.hpp"

namespace middleware {
namespace {

constexpr std::string_view kStoreUnavailable = "idempotency store unavailable";
constexpr std::string_view kKeyRequired = "Idempotency-Key header is required";
constexpr std::string_view kKeyInvalid = "Idempotency-Key must be 1-255 characters";
constexpr std::string_view kKeyReused = "Idempotency-Key already used with a different request";
constexpr std::string_view kInProgress = "concurrent request in progress";
constexpr std::string_view kBodyUnreadable = "failed to read request body";

bool IsMutation(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 0xF];
  }
  return out;
}

std::chrono::seconds WholeSeconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d);
}

void WriteStored(httpserver::Response& res, const redis::IdemResult& stored) {
  if (!stored.content_type.empty()) res.headers.Set("Content-Type", stored.content_type);
  res.status = stored.status;
  res.body = stored.body;
}

void Fail(httpserver::Request& req, httpserver::Response& res, int status,
          httpresponse::ErrorCode code, std::string_view message) {
  httpresponse::Error(res, status, req.request_id, code, message);
}

}  // namespace

IdempotencyOption WithRequired(bool required) {
  return [required](IdempotencySettings& s) { s.required = required; };
}

IdempotencyOption WithTTL(std::chrono::milliseconds ttl) {
  return [ttl](IdempotencySettings& s) {
    if (ttl >= std::chrono::seconds(1)) s.ttl = ttl;
  };
}

IdempotencyOption WithUserID(UserIDFunc user_id) {
  return [user_id = std::move(user_id)](IdempotencySettings& s) { s.user_id = user_id; };
}

IdempotencyOption WithTimings(std::chrono::milliseconds stale, std::chrono::milliseconds wait,
                              std::chrono::milliseconds poll_every) {
  return [=](IdempotencySettings& s) {
    s.stale = stale;
    s.wait = wait;
    s.poll_every = poll_every;
  };
}

bool ValidIdemKey(std::string_view key) {
  if (key.empty() || key.size() > 255) return false;
  for (char c : key) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

std::string IdemFingerprint(std::string_view method, std::string_view route_pattern,
                            int64_t user_id, std::string_view path, std::string_view body) {
  // The path carries its length, so a "|" inside it cannot shift bytes into the body.
  std::string head;
  head.append(method).append("|").append(route_pattern).append("|");
  head.append(std::to_string(user_id)).append("|");
  head.append(std::to_string(path.size())).append(":").append(path).append("|");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, Sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, head.data(), head.size()) == 1 &&
            EVP_DigestUpdate(ctx, body.data(), body.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw errors::Text("idempotency: sha256 failed");
  return Hex(digest, len);
}

Idempotency::Idempotency(std::shared_ptr<redis::Client> rdb,
                         const std::vector<IdempotencyOption>& options)
    : rdb_(std::move(rdb)) {
  for (const auto& opt : options) opt(s_);
}

httpserver::Middleware Idempotency::Handler() const {
  return IdempotencyGuard{std::make_shared<const Idempotency>(*this)};
}

void Idempotency::operator()(httpserver::Request& req, httpserver::Response& res,
                             const httpserver::Handler& next) const {
  if (!rdb_) {
    if (s_.required) {
      Fail(req, res, 503, httpresponse::kInternalError, kStoreUnavailable);
      return;
    }
    next(req, res);
    return;
  }
  if (!IsMutation(req.method)) {
    next(req, res);
    return;
  }
  const std::string client_key(req.headers.Get("Idempotency-Key"));
  if (client_key.empty()) {
    if (s_.required) {
      Fail(req, res, 422, httpresponse::kValidationError, kKeyRequired);
      return;
    }
    next(req, res);
    return;
  }
  if (!ValidIdemKey(client_key)) {
    Fail(req, res, 422, httpresponse::kValidationError, kKeyInvalid);
    return;
  }
  // The server stopped reading an over-long body, so it cannot be fingerprinted.
  if (req.body_too_large) {
    Fail(req, res, 500, httpresponse::kInternalError, kBodyUnreadable);
    return;
  }

  const std::string pattern = req.route_pattern.empty() ? req.path : req.route_pattern;
  const int64_t user_id = s_.user_id ? s_.user_id(req) : 0;
  const std::string fingerprint = IdemFingerprint(req.method, pattern, user_id, req.path, req.body);
  const std::string key = redis::IdemKey(user_id, pattern, client_key);
  const auto ttl = WholeSeconds(s_.ttl);

  redis::ClaimOutcome claim;
  try {
    claim = redis::Claim(*rdb_, key, fingerprint, ttl, WholeSeconds(s_.stale));
  } catch (const std::exception& e) {
    if (errors::Is(e, redis::ErrIdempotencyMismatch)) {
      Fail(req, res, 409, httpresponse::kConflict, kKeyReused);
      return;
    }
    if (s_.required) {
      Fail(req, res, 503, httpresponse::kInternalError, kStoreUnavailable);
      return;
    }
    next(req, res);
    return;
  }

  if (claim.stored) {
    WriteStored(res, *claim.stored);
    return;
  }

  if (claim.acquired) {
    next(req, res);
    // A body written without a status counts as 200, as the server sends it.
    const int status = res.status == 0 ? 200 : res.status;
    // Server errors are not stored: the record stays pending until it turns stale.
    if (status < 500) {
      try {
        redis::Complete(*rdb_, key, fingerprint, ttl, status, res.body,
                        res.headers.Get("Content-Type"));
      } catch (const std::exception& e) {
        // Left pending; repetitions wait and then retry once it is stale.
        req.Log().Warn("idempotency record not completed", {{"err", boost::json::string(e.what())}});
      }
    }
    return;
  }

  // Another request with the same content is running: wait for its answer.
  const auto deadline = std::chrono::steady_clock::now() + s_.wait;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Fail(req, res, 409, httpresponse::kConflict, kInProgress);
      return;
    }
    fiber::Sleep(s_.poll_every);
    try {
      if (auto stored = redis::Replay(*rdb_, key, fingerprint)) {
        WriteStored(res, *stored);
        return;
      }
    } catch (const std::exception& e) {
      if (errors::Is(e, redis::ErrIdempotencyMismatch)) {
        Fail(req, res, 409, httpresponse::kConflict, kKeyReused);
        return;
      }
      if (s_.required) {
        Fail(req, res, 503, httpresponse::kInternalError, kStoreUnavailable);
        return;
      }
    }
  }
}

}  // namespace middleware

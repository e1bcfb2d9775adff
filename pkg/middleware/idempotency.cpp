#include "pkg/middleware/idempotency.hpp"
#include "pkg/logger/caught.hpp"
#include "pkg/logger/logger.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <thread>

#include "pkg/database/commit_note.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/metrics/metrics.hpp"
#include "pkg/redis/idempotency.hpp"

namespace middleware {
namespace {

constexpr std::string_view kStoreUnavailable = "idempotency store unavailable";
constexpr std::string_view kKeyRequired = "Idempotency-Key header is required";
constexpr std::string_view kKeyInvalid = "Idempotency-Key must be 1-255 characters";
constexpr std::string_view kKeyReused = "Idempotency-Key already used with a different request";
constexpr std::string_view kInProgress = "concurrent request in progress";
constexpr std::string_view kBodyUnreadable = "failed to read request body";
constexpr std::string_view kAnswerLost =
    "Idempotency-Key already used; the request took effect but its answer was not kept";

// The record's row, written by the commit of the request's first write (see
// idempotency_note in the schema).
constexpr std::string_view kNoteSql = "SELECT idempotency_note($1, $2, $3, $4)";
constexpr std::string_view kNoteConstraint = "idempotency_records_pkey";
// An expired record of the key is deleted first, so that the key can be used
// afresh (the cleanup may not have reached it yet).
constexpr std::string_view kFindSql =
    "WITH expired AS (DELETE FROM idempotency_records WHERE user_id = $1 AND route = $2 "
    "AND idem_key = $3 AND created_at <= now() - make_interval(secs => $4)) "
    "SELECT fingerprint, status_code, encode(body, 'hex'), content_type, "
    "extract(epoch FROM now() - created_at)::bigint FROM idempotency_records "
    "WHERE user_id = $1 AND route = $2 AND idem_key = $3 "
    "AND created_at > now() - make_interval(secs => $4)";
constexpr std::string_view kAnswerSql =
    "UPDATE idempotency_records SET status_code = $5, body = decode($6, 'hex'), "
    "content_type = $7 WHERE user_id = $1 AND route = $2 AND idem_key = $3 "
    "AND fingerprint = $4";
// An answer without a write (a refusal): kept for replay all the same.
constexpr std::string_view kAnsweredSql =
    "INSERT INTO idempotency_records (user_id, route, idem_key, fingerprint, status_code, "
    "body, content_type) VALUES ($1, $2, $3, $4, $5, decode($6, 'hex'), $7) "
    "ON CONFLICT DO NOTHING";
// For the implicit transaction of the answer's pipeline only.
constexpr std::string_view kAsyncCommitSql =
    "SELECT set_config('synchronous_commit', 'off', true)";
constexpr std::string_view kDeleteExpiredSql =
    "DELETE FROM idempotency_records WHERE ctid = ANY(ARRAY(SELECT ctid FROM "
    "idempotency_records WHERE created_at <= now() - make_interval(secs => $1) "
    "ORDER BY created_at LIMIT $2))";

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

// What the guard did with a keyed request: claimed (ran it), replayed,
// conflict (the key reused for other content, or its answer lost),
// in_progress (its twin still running), store_unavailable, rejected (no key
// or an unusable one).
void CountOutcome(std::string_view outcome) {
  static metrics::Family& family = metrics::Default().Counter(
      "idempotency_outcomes_total", "What the idempotency guard did with a write.", {"outcome"});
  family.CounterWith({outcome}).Inc();
}

void WriteStored(httpserver::Response& res, const redis::IdemResult& stored) {
  CountOutcome("replayed");
  if (!stored.content_type.empty()) res.headers.Set("Content-Type", stored.content_type);
  res.status = stored.status;
  res.body = stored.body;
}

void Fail(httpserver::Request& req, httpserver::Response& res, int status,
          httpresponse::ErrorCode code, std::string_view message) {
  if (status == 409) {
    CountOutcome(message == kInProgress ? "in_progress" : "conflict");
  } else if (status == 503) {
    CountOutcome("store_unavailable");
  } else {
    CountOutcome("rejected");
  }
  httpresponse::Error(res, status, req.request_id, code, message);
  // The store is away: the client sends the same request again, key and all.
  if (status == 503) {
    res.headers.Set("Retry-After", std::to_string(httpresponse::kOutageRetryAfterSeconds));
  }
}

void Unavailable(httpserver::Request& req, httpserver::Response& res) {
  Fail(req, res, 503, httpresponse::kInternalError, kStoreUnavailable);
  res.headers.Set("Retry-After", "1");
}

std::string ToHex(std::string_view bytes) {
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The database's record of a key.
struct StoredRecord {
  std::string fingerprint;
  std::optional<redis::IdemResult> answer;  // none: took effect, answer not kept yet
  int64_t age_seconds = 0;
};

}  // namespace

struct Idempotency::Scope {
  int64_t user_id = 0;
  std::string route;
  std::string client_key;
  std::string fingerprint;
  std::string redis_key;

  std::vector<database::Param> Key() const {
    return {database::ToParam(user_id), database::ToParam(route), database::ToParam(client_key)};
  }
};

namespace {

std::optional<StoredRecord> FindRecord(database::Pool& pool,
                                       const std::vector<database::Param>& key,
                                       std::chrono::seconds ttl) {
  std::vector<database::Param> params = key;
  params.push_back(database::ToParam(ttl.count()));
  database::Result r = pool.Query(kFindSql, params);
  if (r.Rows() == 0) return std::nullopt;
  StoredRecord rec;
  rec.fingerprint = r.String(0, 0);
  rec.age_seconds = r.Int64(0, 4);
  if (!r.IsNull(0, 1)) {
    redis::IdemResult a;
    a.status = static_cast<int>(r.Int64(0, 1));
    const std::string_view hex = r.Text(0, 2);
    a.body.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      a.body.push_back(static_cast<char>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
    }
    a.content_type = std::string(r.Text(0, 3));
    rec.answer = std::move(a);
  }
  return rec;
}

std::vector<database::Param> AnswerParams(std::vector<database::Param> key,
                                          const std::string& fingerprint,
                                          const redis::IdemResult& a) {
  key.push_back(database::ToParam(fingerprint));
  key.push_back(database::ToParam(static_cast<int64_t>(a.status)));
  key.push_back(database::ToParam(ToHex(a.body)));
  key.push_back(a.content_type.empty() ? database::Param{} : database::ToParam(a.content_type));
  return key;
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

IdempotencyOption WithStore(std::shared_ptr<database::Pool> store) {
  return [store = std::move(store)](IdempotencySettings& s) { s.store = store; };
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
  if (!rdb_ && !s_.store) {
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
  if (s_.store) {
    WithStore(req, res, next, Scope{user_id, pattern, client_key, fingerprint, key});
    return;
  }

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
    CountOutcome("claimed");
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
        req.Log().Warn("idempotency_record_not_completed", {{"err", boost::json::string(e.what())}});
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

void Idempotency::WithStore(httpserver::Request& req, httpserver::Response& res,
                            const httpserver::Handler& next, const Scope& scope) const {
  database::Pool& db = *s_.store;
  const auto ttl = WholeSeconds(s_.ttl);
  const auto stale = WholeSeconds(s_.stale);

  // Redis claims the key so that one of several identical requests runs, and
  // caches answers; when it fails or forgot the key, the database decides alone.
  bool claimed = rdb_ == nullptr;
  bool redis_up = rdb_ != nullptr;
  std::optional<redis::IdemResult> cached;
  if (rdb_) {
    try {
      redis::ClaimOutcome claim =
          redis::Claim(*rdb_, scope.redis_key, scope.fingerprint, ttl, stale);
      claimed = claim.acquired;
      // A finished record replays only for an effect the database holds;
      // without it (a restore) the request runs again.
      if (claim.stored) claimed = true;
      cached = std::move(claim.stored);
    } catch (const std::exception& e) {
      if (errors::Is(e, redis::ErrIdempotencyMismatch)) {
        Fail(req, res, 409, httpresponse::kConflict, kKeyReused);
        return;
      }
      redis_up = false;
      claimed = true;
    }
  }

  // The database's record, or the failure to read it.
  auto find = [&]() -> std::optional<StoredRecord> { return FindRecord(db, scope.Key(), ttl); };
  auto cache = [&](const redis::IdemResult& a) {
    if (!redis_up) return;
    try {
      redis::Complete(*rdb_, scope.redis_key, scope.fingerprint, ttl, a.status, a.body,
                      a.content_type);
    } catch (const std::exception&) {
      // The database keeps the answer; Redis is only its cache.
    }
  };
  // Answers from a record; false while the record is there without an answer
  // (its request may still be storing it) or absent.
  auto answer_from = [&](const std::optional<StoredRecord>& rec, bool final) -> bool {
    if (!rec) return false;
    if (rec->fingerprint != scope.fingerprint) {
      Fail(req, res, 409, httpresponse::kConflict, kKeyReused);
      return true;
    }
    if (rec->answer) {
      cache(*rec->answer);
      WriteStored(res, *rec->answer);
      return true;
    }
    // Committed long ago and its answer never stored: the effect is there,
    // so the request must not run again, and no answer can be made up.
    if (final || rec->age_seconds > stale.count()) {
      Fail(req, res, 409, httpresponse::kConflict, kAnswerLost);
      return true;
    }
    return false;
  };
  // Waits for the running request with the same key and content.
  auto wait_for_answer = [&]() {
    const auto deadline = std::chrono::steady_clock::now() + s_.wait;
    while (std::chrono::steady_clock::now() < deadline) {
      fiber::Sleep(s_.poll_every);
      try {
        if (answer_from(find(), false)) return;
      } catch (const std::exception&) {
        Unavailable(req, res);
        return;
      }
    }
    Fail(req, res, 409, httpresponse::kConflict, kInProgress);
  };

  std::optional<StoredRecord> rec;
  try {
    rec = find();
  } catch (const std::exception&) {
    Unavailable(req, res);
    return;
  }
  if (rec) {
    // The database holds the effect but lost the answer written after it
    // (written without waiting for the disk): Redis's copy is that answer.
    if (!rec->answer && cached && rec->fingerprint == scope.fingerprint) {
      WriteStored(res, *cached);
      return;
    }
    if (rec->fingerprint != scope.fingerprint && redis_up && claimed) {
      // The claim just taken belongs to the record's own content.
      try {
        rdb_->Command({"DEL", scope.redis_key});
      } catch (const std::exception&) {
      }
    }
    if (!answer_from(rec, false)) wait_for_answer();
    return;
  }
  if (!claimed) {
    // Another request with this content is running.
    wait_for_answer();
    return;
  }
  if (redis_up) {
    // A finished Redis record without its database record: take it over.
    try {
      if (auto stored = redis::Replay(*rdb_, scope.redis_key, scope.fingerprint);
          stored && !redis::TakeOver(*rdb_, scope.redis_key, scope.fingerprint, ttl)) {
        wait_for_answer();
        return;
      }
    } catch (const std::exception& e) {
      if (errors::Is(e, redis::ErrIdempotencyMismatch)) {
        Fail(req, res, 409, httpresponse::kConflict, kKeyReused);
        return;
      }
      redis_up = false;
    }
  }

  bool written = false;
  bool refused = false;
  {
    database::CommitNote note(kNoteSql,
                              {database::ToParam(scope.user_id), database::ToParam(scope.route),
                               database::ToParam(scope.client_key),
                               database::ToParam(scope.fingerprint)},
                              std::string(kNoteConstraint));
    CountOutcome("claimed");
    next(req, res);
    written = note.Written();
    refused = note.Refused();
  }
  if (refused) {
    // Another request committed this key first; this one's work was undone.
    try {
      if (!answer_from(find(), false)) wait_for_answer();
    } catch (const std::exception&) {
      Unavailable(req, res);
    }
    return;
  }
  const int status = res.status == 0 ? 200 : res.status;
  // Server errors are not stored. A write that committed keeps its record
  // without an answer, so a retry is refused rather than run twice.
  if (status >= 500) return;
  if (status < 300 && !written && database::RecordedWritesChecked()) {
    // Under the test suites' checks: a success whose record no transaction
    // carried made its effect (if any) outside the record's reach.
    std::fprintf(stderr, "idempotency: %s %s answered %d without its record in a transaction\n",
                 req.method.c_str(), scope.route.c_str(), status);
  }
  redis::IdemResult answer{status, res.body, std::string(res.headers.Get("Content-Type"))};
  try {
    // The effect and its record are on disk already; the answer is not worth
    // a second flush of the log per request (lost in a crash, Redis still
    // has it, and without either the retry is refused, never run twice).
    const database::Statement stmts[] = {
        database::Statement(kAsyncCommitSql),
        database::Statement(written ? kAnswerSql : kAnsweredSql,
                            AnswerParams(scope.Key(), scope.fingerprint, answer))};
    db.RunPipeline(stmts);
  } catch (const std::exception& e) {
    // Not cached either: a repeat finds the database's record, or none.
    logger::WarnCaught("idempotency_answer_unsaved", e);
    return;
  }
  cache(answer);
}

int64_t DeleteExpiredIdemRecords(database::Pool& pool, std::chrono::seconds age, int64_t limit) {
  return pool.Exec(kDeleteExpiredSql, age.count(), limit);
}

}  // namespace middleware

/*
 * Keeps one JSON record per key in Redis, so that a repeated request can get the first answer
 * instead of running again. Claim writes a pending record, Complete replaces it with the answer,
 * and Claim or Replay hand that answer to later requests with the same fingerprint; TakeOver turns
 * a finished record back to pending. Claim and TakeOver decide inside Lua scripts, because a
 * separate read and write would let two requests both win. Each write sets the expiry anew.
 */
#include "pkg/redis/idempotency.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace redis {
namespace {

// Runs inside Redis, so two simultaneous requests with one key cannot both claim
// it, whichever server process they reach. ARGV: ttl seconds, fingerprint, stale
// seconds, now (Unix seconds).
constexpr std::string_view kClaimScript = R"lua(
local raw = redis.call('GET', KEYS[1])
local ttl = tonumber(ARGV[1])
local now = tonumber(ARGV[4])
local pending = cjson.encode({status = 'pending', fingerprint = ARGV[2], created_at = now})
if raw then
  local rec = cjson.decode(raw)
  if rec.fingerprint ~= ARGV[2] then return 'conflict' end
  if rec.status == 'done' then return 'replay' end
  local created = tonumber(rec.created_at) or 0
  if now - created <= tonumber(ARGV[3]) then return 'pending' end
  redis.call('SET', KEYS[1], pending, 'EX', ttl)
  return 'acquired'
end
if redis.call('SET', KEYS[1], pending, 'EX', ttl, 'NX') then return 'acquired' end
return 'pending'
)lua";

// ARGV: ttl seconds, fingerprint, now (Unix seconds).
constexpr std::string_view kTakeOverScript = R"lua(
local raw = redis.call('GET', KEYS[1])
if not raw then return 0 end
local rec = cjson.decode(raw)
if rec.fingerprint ~= ARGV[2] or rec.status ~= 'done' then return 0 end
local pending = cjson.encode({status = 'pending', fingerprint = ARGV[2], created_at = tonumber(ARGV[3])})
redis.call('SET', KEYS[1], pending, 'EX', tonumber(ARGV[1]))
return 1
)lua";

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct Record {
  std::string status;
  std::string fingerprint;
  IdemResult answer;
};

// Stored bodies are raw answer bytes, which need not be valid UTF-8.
Record Decode(const std::string& raw) {
  boost::json::parse_options opts;
  opts.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(raw, ec, {}, opts);
  if (ec || !v.is_object()) throw errors::Text("idempotency: decode record: invalid JSON");
  const auto& o = v.as_object();
  Record r;
  // Missing and null both read as empty, matching Complete, which leaves out an empty body or
  // content type. A field of another type makes the record unreadable.
  auto str = [&](std::string_view name) -> std::string {
    auto* f = o.if_contains(name);
    if (f == nullptr || f->is_null()) return {};
    if (!f->is_string())
      throw errors::Text("idempotency: decode record: bad field " + std::string(name));
    return std::string(f->as_string());
  };
  r.status = str("status");
  r.fingerprint = str("fingerprint");
  r.answer.body = str("body");
  r.answer.content_type = str("content_type");
  // Absent leaves 0, as Complete omits a zero code. The parser yields different number kinds: 201
  // is an int64, 201.0 a double.
  if (auto* f = o.if_contains("status_code"); f != nullptr && !f->is_null()) {
    if (f->is_int64())
      r.answer.status = static_cast<int>(f->as_int64());
    else if (f->is_uint64())
      r.answer.status = static_cast<int>(f->as_uint64());
    else if (f->is_double())
      r.answer.status = static_cast<int>(f->as_double());
    else
      throw errors::Text("idempotency: decode record: bad field status_code");
  }
  return r;
}

// nullopt when absent.
std::optional<Record> Read(Client& client, const std::string& key) {
  // An absent key is a normal outcome, while an error reply throws, as does Decode for a value
  // that is not a JSON object.
  Reply r = client.Command({"GET", key});
  if (r.IsNil()) return std::nullopt;
  if (r.IsError()) throw errors::WithText(ErrRedis, "idempotency: " + r.Str());
  return Decode(r.Str());
}

}  // namespace

// The client key goes last and unescaped, so its own colons stay in the tail: 42, /pay and a:b
// give idem:v1:42:/pay:a:b.
std::string IdemKey(int64_t user_id, std::string_view route_pattern, std::string_view client_key) {
  std::string out = "idem:v1:";
  out += std::to_string(user_id);
  out.push_back(':');
  out.append(route_pattern);
  out.push_back(':');
  out.append(client_key);
  return out;
}

ClaimOutcome Claim(Client& client, const std::string& key, const std::string& fingerprint,
                   std::chrono::seconds ttl, std::chrono::seconds stale,
                   std::chrono::system_clock::time_point now) {
  // Script arguments travel as strings, hence the decimal text. A pending record of the same
  // fingerprint gives way once older than stale: created at 1000 with stale 30, a claim at 1030
  // still gets pending (30 <= 30), one at 1031 acquires it.
  Reply r = client.Eval(kClaimScript, {key},
                        {std::to_string(ttl.count()), fingerprint, std::to_string(stale.count()),
                         std::to_string(UnixSeconds(now))});
  if (r.IsError()) throw errors::WithText(ErrRedis, "idempotency: claim: " + r.Str());
  const std::string& what = r.Str();
  ClaimOutcome out;
  if (what == "acquired") {
    out.acquired = true;
  } else if (what == "pending") {
  } else if (what == "conflict") {
    throw errors::Error(ErrIdempotencyMismatch);
  } else if (what == "replay") {
    // The record may have expired in between; the caller then waits as if pending.
    auto rec = Read(client, key);
    // The status is checked again because a TakeOver between the script and this read leaves a
    // pending record, which has no answer.
    if (rec && rec->status == "done") out.stored = std::move(rec->answer);
  } else {
    throw errors::Text("idempotency: unexpected claim result \"" + what + "\"");
  }
  return out;
}

void Complete(Client& client, const std::string& key, const std::string& fingerprint,
              std::chrono::seconds ttl, int status, std::string_view body,
              std::string_view content_type, std::chrono::system_clock::time_point now) {
  boost::json::object o;
  o["status"] = "done";
  o["fingerprint"] = fingerprint;
  if (status != 0) o["status_code"] = status;
  if (!body.empty()) o["body"] = body;
  if (!content_type.empty()) o["content_type"] = content_type;
  o["created_at"] = UnixSeconds(now);
  // A plain SET overwrites whatever the key holds without comparing fingerprints, so the caller
  // must be the request that acquired the record.
  Reply r =
      client.Command({"SET", key, boost::json::serialize(o), "EX", std::to_string(ttl.count())});
  if (r.IsError()) throw errors::WithText(ErrRedis, "idempotency: complete: " + r.Str());
}

bool TakeOver(Client& client, const std::string& key, const std::string& fingerprint,
              std::chrono::seconds ttl, std::chrono::system_clock::time_point now) {
  // Of two requests trying at once, the first turns the record pending and gets 1; the second
  // finds it no longer done and gets 0.
  Reply r = client.Eval(kTakeOverScript, {key},
                        {std::to_string(ttl.count()), fingerprint, std::to_string(UnixSeconds(now))});
  if (r.IsError()) throw errors::WithText(ErrRedis, "idempotency: take over: " + r.Str());
  return r.Int() == 1;
}

std::optional<IdemResult> Replay(Client& client, const std::string& key,
                                 const std::string& fingerprint) {
  auto rec = Read(client, key);
  // The state is tested before the fingerprint, so a pending record of another fingerprint gives
  // none here, whereas Claim throws for it.
  if (!rec || rec->status != "done") return std::nullopt;
  if (rec->fingerprint != fingerprint) throw errors::Error(ErrIdempotencyMismatch);
  return std::move(rec->answer);
}

}  // namespace redis

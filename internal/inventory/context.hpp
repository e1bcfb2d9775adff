#pragma once
// What an inventory operation knows of the request behind it: the signed-in
// user (the acting user of movements, the cost test), the store scope, and
// the replay-safe request registered for it.
//
// Replay-safe stock operations (stock-in, stock-out, goods receipts) keep a
// durable receipt of their answer in stock_operation_receipts, written in the
// same transaction as their stock change. A caller registers the request
// (WithMovementRequest), opens its transaction and claims first
// (ClaimMovementRequest): a stored answer is returned as its own result with
// nothing written; otherwise it does its work, completes with its result
// (CompleteMovementRequest) and commits, so work and receipt stand or fall
// together.
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}

namespace inventory {

struct MovementRequest {
  std::string key;
  std::string operation;    // "stock_in", "stock_out", "goods_receipt"
  std::string fingerprint;  // 64 lower-case hexadecimal characters
  int64_t user_id = 0;
};

struct Context {
  std::shared_ptr<const auth::User> user;  // none without a signed-in user
  // The ids of the stores the request is limited to; none means platform-wide.
  std::optional<std::vector<int64_t>> store_ids;
  std::optional<MovementRequest> request;
};

// The user and the store scope that authentication put on the request.
Context ContextFrom(const httpserver::Request& req);

// Registers the request in a copy of the context; the context comes back
// unchanged when the key is empty or there is no signed-in user. The
// fingerprint is the SHA-256 of `input_json`, the JSON text of the decoded body.
Context WithMovementRequest(Context ctx, std::string_view key, std::string_view operation,
                            std::string_view input_json);

// On the operation's transaction, before any other work on it: serialises
// requests of the same user, operation and key with a transaction-scoped
// advisory lock and answers the stored result of an earlier completed request
// with the same fingerprint. Another fingerprint throws "idempotency key
// already used with a different stock operation". Without a registered
// request it answers none and locks nothing.
std::optional<boost::json::value> ClaimMovementRequest(const Context& ctx, database::DBTX& tx);

// On the same transaction, after the work and before the commit: stores the
// result as the request's receipt. Without a registered request it does
// nothing.
void CompleteMovementRequest(const Context& ctx, database::DBTX& tx, std::string_view result_json);

// Hexadecimal SHA-256 of the text.
std::string Sha256Hex(std::string_view text);

}  // namespace inventory

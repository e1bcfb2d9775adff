/*
 * Ties a stock operation to the request behind it, so that a repeated request gets the first
 * answer back. The user id, operation and key identify one receipt, and the claim, the lookup and
 * the insert all use these three values from the context. The fingerprint is compared only after a
 * receipt is found, to tell a true repeat from a key used for other input.
 */
#include "internal/inventory/context.hpp"

#include <openssl/evp.h>

#include <boost/describe/class.hpp>
#include <boost/json/parse.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace inventory {
namespace {

// The advisory-lock key: the 64-bit text hash of "<operation>:<key>" seeded
// with the user id, so that one user's key of one operation is one lock.
constexpr std::string_view kClaimLock =
    "SELECT pg_advisory_xact_lock(hashtextextended($1::text, $2::bigint))";

constexpr std::string_view kReadReceipt =
    "SELECT fingerprint, response::text FROM stock_operation_receipts "
    "WHERE user_id = $1 AND operation = $2 AND idempotency_key = $3";

// The result must be valid JSON for the cast. jsonb keeps the value but not its spacing or key
// order, so a replay equals the first answer as JSON, not byte for byte.
constexpr std::string_view kInsertReceipt =
    "INSERT INTO stock_operation_receipts "
    "(user_id, operation, idempotency_key, fingerprint, response) "
    "VALUES ($1, $2, $3, $4, $5::jsonb)";

constexpr std::string_view kKeyReused =
    "idempotency key already used with a different stock operation";

struct Receipt {
  std::string fingerprint;
  std::string response;  // the answer's JSON
};
BOOST_DESCRIBE_STRUCT(Receipt, (), (fingerprint, response))

}  // namespace

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  // SHA-256 gives 32 bytes, hence 64 characters. The high half of a byte comes first: 0x0A becomes
  // "0a".
  std::string out(n * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

Context ContextFrom(const httpserver::Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  const auth::StoreScope& scope = auth::StoreScopeFrom(req);
  // A limited scope without stores gives an empty list, which differs from none.
  if (!scope.PlatformWide()) ctx.store_ids = scope.StoreIDs();
  return ctx;
}

Context WithMovementRequest(Context ctx, std::string_view key, std::string_view operation,
                            std::string_view input_json) {
  if (key.empty() || !ctx.user) return ctx;
  MovementRequest r;
  r.key = std::string(key);
  r.operation = std::string(operation);
  r.fingerprint = Sha256Hex(input_json);
  r.user_id = ctx.user->id;
  ctx.request = std::move(r);
  return ctx;
}

std::optional<boost::json::value> ClaimMovementRequest(const Context& ctx, database::DBTX& tx) {
  if (!ctx.request) return std::nullopt;
  const MovementRequest& r = *ctx.request;
  // The lock comes before the read: a second request waits until the first transaction ends and
  // only then looks for a receipt. Reading first would let both find none and both do the work.
  tx.Query(kClaimLock, r.operation + ":" + r.key, r.user_id);
  auto receipt =
      database::ScanFirst<Receipt>(tx.Query(kReadReceipt, r.user_id, r.operation, r.key));
  if (!receipt) return std::nullopt;
  if (receipt->fingerprint != r.fingerprint) throw errors::Text(std::string(kKeyReused));
  return boost::json::parse(receipt->response);
}

void CompleteMovementRequest(const Context& ctx, database::DBTX& tx, std::string_view result_json) {
  if (!ctx.request) return;
  const MovementRequest& r = *ctx.request;
  tx.Exec(kInsertReceipt, r.user_id, r.operation, r.key, r.fingerprint, result_json);
}

}  // namespace inventory

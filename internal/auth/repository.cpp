#include "internal/auth/repository.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include <libpq-fe.h>

#include "internal/auth/errors.hpp"
#include "internal/auth/pgtime.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

constexpr std::string_view kGetTokenByHash =
    "SELECT id, tokenable_type, tokenable_id, name, token, abilities, last_used_at, expires_at, "
    "created_at FROM personal_access_tokens WHERE token = $1";

// What Load reads one by one after the user row, as three columns of one
// statement: the linked customer's storefront-administrator flag, the stored
// application access and the warehouse of the first active store.
#define ERP_AUTH_USER_PARTS                                                            \
  "(SELECT c.is_ecommerce_admin FROM customers c "                                     \
  " WHERE c.user_id = u.id AND c.deleted_at IS NULL LIMIT 1), "                        \
  "u.application_access, "                                                             \
  "(SELECT s.warehouse_id FROM store_users su JOIN stores s ON s.id = su.store_id "    \
  " WHERE su.user_id = u.id AND s.is_active ORDER BY s.id LIMIT 1)"

// The token row and everything authentication loads about its user, in one
// round trip: the user row, its parts (above) and every store membership as
// "<store id><t|f>" joined by commas. The user columns are NULL when the row
// names no existing user.
#define ERP_AUTH_TOKEN_WITH_USER                                                              \
  "SELECT t.id, t.tokenable_type, t.tokenable_id, t.name, t.token, t.abilities, "              \
  "t.last_used_at, t.expires_at, t.created_at, "                                               \
  "u.id, u.name, u.email, u.email_verified_at, u.password, u.role, u.permissions::text, "      \
  "u.is_active, u.last_login_at, u.avatar, u.created_at, u.updated_at, " ERP_AUTH_USER_PARTS \
  ", "                                                                                         \
  "(SELECT string_agg(s.id::text || CASE WHEN s.is_active THEN 't' ELSE 'f' END, ',' "         \
  " ORDER BY s.id) FROM store_users su JOIN stores s ON s.id = su.store_id "                   \
  " WHERE su.user_id = u.id)"
#define ERP_AUTH_TOKEN_FROM \
  " FROM personal_access_tokens t LEFT JOIN users u ON u.id = t.tokenable_id WHERE t.token = $1"

constexpr std::string_view kGetTokenWithUser = ERP_AUTH_TOKEN_WITH_USER ERP_AUTH_TOKEN_FROM;

// Stamps the token's last use when the row signs in at $3: a token of a user
// ($2), expiring at or after $3 (microseconds since 1970, compared exactly),
// whose user is active; the rules Service::Authenticate applies to what it
// reads. Sent with kGetTokenWithUser in one round trip but as its own
// implicit transaction, so that the row's lock is held only for the stamp and
// not through the read. It commits without waiting for the disk, as
// kTouchLastUsed does, and stamping twice is harmless.
constexpr std::string_view kTouchAcceptedToken =
    "/* safe to repeat */ WITH async AS (SELECT set_config('synchronous_commit', 'off', true)) "
    "UPDATE personal_access_tokens p SET last_used_at = now() FROM async "
    "WHERE p.token = $1 AND p.tokenable_type = $2 "
    "AND extract(epoch FROM p.expires_at) * 1000000 >= $3::bigint "
    "AND EXISTS (SELECT 1 FROM users pu WHERE pu.id = p.tokenable_id AND pu.is_active)";
static_assert(kTouchAcceptedToken.starts_with(database::kSafeToRepeat));

// The user of a sign-in with its parts, in one round trip.
constexpr std::string_view kGetUserWithPartsByEmail =
    "SELECT " ERP_AUTH_USER_COLUMNS ", " ERP_AUTH_USER_PARTS " FROM users u WHERE u.email = $1";

constexpr std::string_view kInsertToken =
    "INSERT INTO personal_access_tokens (tokenable_type, tokenable_id, name, token, abilities, "
    "expires_at, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, now(), now()) "
    "RETURNING id, created_at";

// Its own transaction that does not wait for the commit to reach the disk:
// losing the last few touches in a crash is harmless, and waiting for the
// flush on every authenticated request is not. Running it twice stamps the
// same row again, so it needs no liveness check of a recently used connection.
constexpr std::string_view kTouchLastUsed =
    "/* safe to repeat */ WITH async AS (SELECT set_config('synchronous_commit', 'off', true)) "
    "UPDATE personal_access_tokens SET last_used_at = now() FROM async WHERE id = $1";
static_assert(kTouchLastUsed.starts_with(database::kSafeToRepeat));

constexpr std::string_view kDeleteToken = "DELETE FROM personal_access_tokens WHERE id = $1";

constexpr std::string_view kDeleteTokensByUser =
    "DELETE FROM personal_access_tokens WHERE tokenable_type = $1 AND tokenable_id = $2";

// The stored time moves only when empty or more than an hour older.
constexpr std::string_view kUpdateLastLogin =
    "UPDATE users SET last_login_at = $2::timestamptz WHERE id = $1 "
    "AND (last_login_at IS NULL OR last_login_at < $2::timestamptz - interval '1 hour')";

constexpr std::string_view kUpdateProfile =
    "UPDATE users SET name = COALESCE($2, name), email = COALESCE($3, email), "
    "password = COALESCE($4, password), updated_at = now() WHERE id = $1";

[[noreturn]] void NotFound() { throw errors::Error(ErrNotFound); }

// First user column of kGetTokenWithUser.
constexpr int kUserCol = 9;
// The parts come after the user's twelve columns.
constexpr int kPartsAfterUser = 12;

// "12t,15f" -> {{12, true}, {15, false}}; empty text -> none.
std::vector<std::pair<int64_t, bool>> ParseMemberships(std::string_view text) {
  std::vector<std::pair<int64_t, bool>> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.size() < 2) continue;
    int64_t id = 0;
    auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size() - 1, id);
    if (ec != std::errc() || ptr != item.data() + item.size() - 1) continue;
    out.emplace_back(id, item.back() == 't');
  }
  return out;
}

// The token columns that kGetTokenByHash and kGetTokenWithUser both start with.
Token TokenFromRow(const database::Result& r) {
  Token t;
  t.id = r.Int64(0, 0);
  t.tokenable_type = r.String(0, 1);
  t.tokenable_id = r.Int64(0, 2);
  t.name = r.String(0, 3);
  t.token_hash = r.String(0, 4);
  t.abilities = r.OptionalString(0, 5).value_or("");
  t.last_used_at = OptionalPgTime(r, 0, 6);
  t.expires_at = OptionalPgTime(r, 0, 7);
  t.created_at = PgTime(r, 0, 8);
  return t;
}

// The user's parts, read or not: no linked customer (or a failed read) counts
// as not a storefront administrator; a stored "pos" wins over the derived
// access, any other stored value changes nothing; the first active store's
// warehouse counts from id 1 on.
void ApplyUserParts(User& user, std::optional<bool> ecommerce_admin,
                    const std::optional<std::string>& stored_access,
                    std::optional<int64_t> warehouse) {
  user.application_access = DeriveApplicationAccess(user.role, ecommerce_admin.value_or(false));
  if (stored_access == std::optional<std::string>(kAppPOS)) {
    user.application_access = std::string(kAppPOS);
  }
  if (warehouse && *warehouse >= 1) user.warehouse_id = warehouse;
}

// The same, for parts read with the user (from column `first` on).
void ApplyUserParts(User& user, const database::Result& r, int first) {
  ApplyUserParts(user, r.OptionalBool(0, first), r.OptionalString(0, first + 1),
                 r.OptionalInt64(0, first + 2));
}

// The user columns of kGetTokenWithUser: the user's own, its parts and its memberships.
constexpr int kUserCells = kPartsAfterUser + 4;

// The users last built on this thread from a token read, each beside the
// text of the cells it was built from. A signed-in user's cells come back the
// same on every request, so the built user (overrides parsed, times read) is
// shared instead of built again. It is kept by the cells' exact text, which
// every request still reads from the database: a change made by any process
// gives other text and a fresh build, so nothing here can go stale.
class UserCache {
 public:
  std::shared_ptr<const User> Find(const database::Result& r, int64_t user_id) const {
    const Slot& s = slots_[Index(user_id)];
    if (!s.user || s.user->id != user_id || !Same(s.cells, r)) return nullptr;
    return s.user;
  }
  void Keep(const database::Result& r, std::shared_ptr<const User> user) {
    Slot& s = slots_[Index(user->id)];
    s.cells.clear();
    for (int c = kUserCol; c < kUserCol + kUserCells; ++c) {
      const bool null = Null(r, c);
      const std::string_view text = Cell(r, c);
      const uint32_t n = static_cast<uint32_t>(text.size());
      s.cells.push_back(null ? 'n' : 'v');
      s.cells.append(reinterpret_cast<const char*>(&n), sizeof n);
      s.cells.append(text);
    }
    s.user = std::move(user);
  }

 private:
  struct Slot {
    std::string cells;  // per cell: 'n' or 'v', its length, its bytes
    std::shared_ptr<const User> user;
  };
  // Enough for the users a loop serves at once; a collision only rebuilds.
  static constexpr size_t kSlots = 64;
  static size_t Index(int64_t id) { return static_cast<uint64_t>(id) % kSlots; }

  // The row was checked when it was read: the cells are read straight from it.
  static bool Null(const database::Result& r, int c) {
    return PQgetisnull(r.Raw(), 0, c) != 0;
  }
  static std::string_view Cell(const database::Result& r, int c) {
    return {PQgetvalue(r.Raw(), 0, c), static_cast<size_t>(PQgetlength(r.Raw(), 0, c))};
  }

  static bool Same(std::string_view kept, const database::Result& r) {
    for (int c = kUserCol; c < kUserCol + kUserCells; ++c) {
      const bool null = Null(r, c);
      const std::string_view text = Cell(r, c);
      const uint32_t n = static_cast<uint32_t>(text.size());
      if (kept.size() < 1 + sizeof n + n || kept[0] != (null ? 'n' : 'v') ||
          std::memcmp(kept.data() + 1, &n, sizeof n) != 0 ||
          kept.substr(1 + sizeof n, n) != text) {
        return false;
      }
      kept.remove_prefix(1 + sizeof n + n);
    }
    return kept.empty();
  }

  std::array<Slot, kSlots> slots_;
};

// The user of a row of kGetTokenWithUser (the user columns not NULL).
User UserFromTokenRow(const database::Result& r) {
  User user = UserFromRow(ScanUserRow(r, 0, kUserCol));
  ApplyUserParts(user, r, kUserCol + kPartsAfterUser);
  user.store_memberships =
      ParseMemberships(r.OptionalString(0, kUserCol + kPartsAfterUser + 3).value_or(""));
  return user;
}

// The token and its user from a row of kGetTokenWithUser, the user shared
// from this thread's cache when its cells are unchanged.
TokenWithUser TokenWithUserFromRow(const database::Result& r) {
  thread_local UserCache cache;
  if (r.Rows() == 0) NotFound();
  Token t = TokenFromRow(r);
  if (r.IsNull(0, kUserCol)) NotFound();
  TokenWithUser out{std::move(t), cache.Find(r, r.Int64(0, kUserCol))};
  if (!out.user) {
    out.user = std::make_shared<const User>(UserFromTokenRow(r));
    cache.Keep(r, out.user);
  }
  return out;
}

// Runs a read that joins parts which may fail on their own (a table being
// migrated, say); nullopt when such a part failed, for the caller to read the
// parts one by one and fail only what failed before. A lost or closed pool
// is the caller's error.
std::optional<database::Result> JoinedRead(database::DBTX& db, std::string_view sql,
                                           const std::string& arg) {
  try {
    return db.Query(sql, arg);
  } catch (const errors::Error& e) {
    if (database::Unreachable(e)) throw;
    return std::nullopt;
  }
}


// What the token insert returns.
struct TokenInserted {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(TokenInserted, (), (id, created_at))

}  // namespace

Repository::Repository(std::shared_ptr<database::DBTX> db) : db_(std::move(db)) {}

User Repository::Load(const UserRow& row) {
  User u = UserFromRow(row);
  // Each part on its own: a failed read leaves that part unknown.
  auto part = [](auto&& read) -> decltype(read()) {
    try {
      return read();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const std::optional<bool> ecommerce_admin =
      part([&] { return CustomerIsEcomAdminByUserID(*db_, u.id); });
  const std::optional<std::string> stored_access =
      part([&] { return GetApplicationAccess(*db_, u.id); });
  const std::optional<int64_t> warehouse = part([&]() -> std::optional<int64_t> {
    auto stores = StoreDetailsForUser(*db_, u.id);
    if (stores.empty()) return std::nullopt;
    return stores.front().warehouse_id;
  });
  ApplyUserParts(u, ecommerce_admin, stored_access, warehouse);
  return u;
}

User Repository::UserByEmail(const std::string& email) {
  std::optional<database::Result> found = JoinedRead(*db_, kGetUserWithPartsByEmail, email);
  if (!found) {
    auto row = GetUserByEmail(*db_, email);
    if (!row) NotFound();
    return Load(*row);
  }
  if (found->Rows() == 0) NotFound();
  User user = UserFromRow(ScanUserRow(*found, 0));
  ApplyUserParts(user, *found, kPartsAfterUser);
  return user;
}

User Repository::UserByID(int64_t id) {
  auto row = GetUserByID(*db_, id);
  if (!row) NotFound();
  return Load(*row);
}

TokenWithUser Repository::TokenByHash(const std::string& digest) {
  std::optional<database::Result> found = JoinedRead(*db_, kGetTokenWithUser, digest);
  if (!found) return TokenByHashInSteps(digest);
  return TokenWithUserFromRow(*found);
}

TokenWithUser Repository::TokenForRequest(const std::string& digest, TimePoint now) {
  // Expiry is stored to the microsecond: an expiry at or after `now` is one at
  // or after `now` rounded up to the microsecond.
  const int64_t at =
      std::chrono::ceil<std::chrono::microseconds>(now).time_since_epoch().count();
  // The read goes first, so it sees last_used_at from before the stamp.
  const std::array<database::Statement, 2> both{
      database::Statement(kGetTokenWithUser, digest),
      database::Statement(kTouchAcceptedToken, digest, kTokenableUser, at)};
  std::vector<database::Outcome> got = db_->RunEach(both);
  // A stamp that cannot be written (a read-only session, say): the caller stamps.
  bool touched = false;
  if (got[1].Ok()) touched = got[1].result.RowsAffected() == 1;
  // A read that fails on its own (a part that cannot be read): the parts one
  // by one. A lost connection or pool was thrown already.
  TokenWithUser out = got[0].Ok() ? TokenWithUserFromRow(got[0].result) : TokenByHash(digest);
  out.touched = touched;
  return out;
}

TokenWithUser Repository::TokenByHashInSteps(const std::string& digest) {
  auto r = db_->Query(kGetTokenByHash, digest);
  if (r.Rows() == 0) NotFound();
  Token t = TokenFromRow(r);
  auto user = std::make_shared<const User>(UserByID(t.tokenable_id));
  return {std::move(t), std::move(user)};
}

int64_t Repository::InsertToken(Token& token) {
  std::optional<std::string> abilities;
  if (!token.abilities.empty()) abilities = token.abilities;
  std::optional<std::string> expires;
  if (token.expires_at) expires = PgTimeParam(*token.expires_at);
  auto row = db_->QueryRow(kInsertToken, token.tokenable_type, token.tokenable_id, token.name,
                           token.token_hash, abilities, expires);
  const auto inserted = database::Scan<TokenInserted>(row);
  token.id = inserted.id;
  token.created_at = inserted.created_at;
  return token.id;
}

void Repository::TouchLastUsed(int64_t token_id) { db_->Exec(kTouchLastUsed, token_id); }

void Repository::DeleteToken(int64_t token_id, const logger::Logger& log) {
  if (db_->Exec(kDeleteToken, token_id) == 0) {
    log.Warn("token_already_deleted",
             {{"token_id", token_id}, {"deleted_tokens", 0}});
  }
}

void Repository::DeleteTokensByUser(int64_t user_id, const logger::Logger& log) {
  if (db_->Exec(kDeleteTokensByUser, kTokenableUser, user_id) == 0) {
    log.Warn("token_revocation_matched_nothing",
             {{"user_id", user_id}, {"deleted_tokens", 0}});
  }
}

void Repository::UpdateLastLogin(int64_t user_id, TimePoint now) {
  db_->Exec(kUpdateLastLogin, user_id, PgTimeParam(now));
}

void Repository::UpdateProfile(int64_t user_id, const std::optional<std::string>& name,
                               const std::optional<std::string>& email,
                               const std::optional<std::string>& password_hash) {
  if (db_->Exec(kUpdateProfile, user_id, name, email, password_hash) == 0) NotFound();
}

int64_t Repository::SalesUserIDByEmployeeCode(const std::string& number) {
  auto id = GetSalesUserIDByEmployeeCode(*db_, number);
  if (!id) NotFound();
  return *id;
}

}  // namespace auth


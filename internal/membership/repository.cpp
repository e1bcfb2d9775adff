/*
 * Holds the SQL for memberships, tier changes and the tier catalogue, and turns result rows into
 * typed values. Statements are constants joined at compile time from shared column lists, so the
 * reads that fill a View, or a TierConfig, select the same columns. A method given a null
 * database::DBTX pointer runs on the pool, otherwise on the caller's transaction; the Lock methods
 * demand a transaction. A row that has to exist passes through Found, which throws the kind of
 * error chosen by the method. Changes and their history rows are separate calls, so the caller
 * must put both in one transaction.
 */
#include "internal/membership/store.hpp"

#include <string_view>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace membership {
namespace {

// A macro rather than a constant, because adjacent string literals are joined only when both are
// literals. The trailing space matters: each user appends its WHERE directly. The inner join drops
// a membership whose customer row is gone, and joined_date leaves the database as YYYY-MM-DD text.
#define MEMBER_COLUMNS                                                                        \
  "SELECT m.id, m.member_number, m.customer_id, c.code AS customer_code, "                   \
  "c.name AS customer_name, c.user_id, m.tier, m.points, "                                    \
  "to_char(m.joined_date, 'YYYY-MM-DD') AS joined_date, m.is_active, m.notes, m.created_at, " \
  "m.updated_at FROM memberships m JOIN customers c ON c.id = m.customer_id "

constexpr std::string_view kGetMembershipByID = MEMBER_COLUMNS "WHERE m.id = $1";
constexpr std::string_view kGetMembershipByCustomer = MEMBER_COLUMNS "WHERE m.customer_id = $1";
constexpr std::string_view kGetMembershipByNumber = MEMBER_COLUMNS "WHERE m.member_number = $1";
// Unlike the lookups by id, customer or number, this one hides the membership of a customer marked
// as deleted.
constexpr std::string_view kGetMembershipByUser =
    MEMBER_COLUMNS "WHERE c.user_id = $1 AND c.deleted_at IS NULL";
// OF m limits the lock to the membership row. A plain FOR UPDATE would also lock the joined
// customer row and hold up unrelated writers of that customer.
constexpr std::string_view kLockMembership = MEMBER_COLUMNS "WHERE m.id = $1 FOR UPDATE OF m";

// Filters given as NULL are off; the search keeps LIKE's pattern characters.
#define MEMBER_FILTERS                                                                     \
  "WHERE ($1::text IS NULL OR m.member_number ILIKE '%' || $1::text || '%' "               \
  "OR c.name ILIKE '%' || $1::text || '%') AND ($2::text IS NULL OR m.tier = $2::text) " \
  "AND ($3::boolean IS NULL OR m.is_active = $3::boolean) "

// The count below shares the filters, so $1 to $3 must mean the same in both statements; LIMIT and
// OFFSET take $4 and $5. Without a fixed ORDER BY, rows could repeat or go missing from one page
// to the next.
constexpr std::string_view kListMemberships =
    "/* plan each call */ " MEMBER_COLUMNS MEMBER_FILTERS
    "ORDER BY m.member_number ASC LIMIT $4 OFFSET $5";
constexpr std::string_view kCountMemberships =
    "/* plan each call */ SELECT count(*) FROM memberships m "
    "JOIN customers c ON c.id = m.customer_id " MEMBER_FILTERS;

#undef MEMBER_FILTERS
#undef MEMBER_COLUMNS

constexpr std::string_view kCountCustomersForMembership =
    "SELECT count(*) FROM customers WHERE id = $1 AND deleted_at IS NULL";

// An aggregate without GROUP BY returns one row even when no order matches. sum() is then NULL,
// which COALESCE turns into 0, so a customer without orders reads as 0 spent and 0 orders. Orders
// in a status outside the list add to neither figure.
constexpr std::string_view kCustomerOrderStats =
    "SELECT COALESCE(sum(total_amount), 0) AS total_spent, count(*) AS completed_orders_count "
    "FROM sales_orders WHERE customer_id = $1 "
    "AND status IN ('confirmed', 'invoiced', 'picking', 'shipped', 'delivered', 'paid')";

// A taken member number inserts nothing and returns no row; a second
// membership of the customer still fails on memberships_customer_idx.
constexpr std::string_view kCreateMembership =
    "INSERT INTO memberships (member_number, customer_id, tier, joined_date, is_active, notes, "
    "created_by) VALUES ($1, $2, $3, $4::date, $5, $6, $7) "
    "ON CONFLICT ON CONSTRAINT memberships_member_number_key DO NOTHING RETURNING id";

// Overwrites all three fields, so the caller must pass the current value of a field it wants to
// keep. Points are left alone; they change through kSetMembershipPoints.
constexpr std::string_view kUpdateMembership =
    "UPDATE memberships SET tier = $2, is_active = $3, notes = $4, updated_at = now() "
    "WHERE id = $1";

constexpr std::string_view kCreateMembershipTierHistory =
    "INSERT INTO membership_tier_history (membership_id, from_tier, to_tier, reason, changed_by) "
    "VALUES ($1, $2, $3, $4, $5)";

// Sorted by id rather than created_at: now() is fixed for a whole transaction, so rows written in
// one transaction could tie on time.
constexpr std::string_view kListMembershipTierHistory =
    "SELECT id, from_tier, to_tier, reason, changed_by, created_at FROM membership_tier_history "
    "WHERE membership_id = $1 ORDER BY id DESC";

// Stores the final balance, not an increment. The caller has to compute it from a row it has
// locked, or a concurrent credit would be overwritten.
constexpr std::string_view kSetMembershipPoints =
    "UPDATE memberships SET points = $2, tier = $3, updated_at = now() WHERE id = $1";

#define TIER_COLUMNS                                                                          \
  "id, code, name, discount_type, discount_value, min_orders, min_spend, is_active, created_at, " \
  "updated_at"

constexpr std::string_view kCreateMembershipTier =
    "INSERT INTO membership_tiers (code, name, discount_type, discount_value, min_orders, "
    "min_spend, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING " TIER_COLUMNS;
// The code column is not in the SET list, so a tier keeps the code it was created with. RETURNING
// shows whether the id matched: no row means no such tier.
constexpr std::string_view kUpdateMembershipTier =
    "UPDATE membership_tiers SET name = $2, discount_type = $3, discount_value = $4, "
    "min_orders = $5, min_spend = $6, is_active = $7, updated_at = now() WHERE id = $1 "
    "RETURNING " TIER_COLUMNS;
constexpr std::string_view kGetMembershipTier =
    "SELECT " TIER_COLUMNS " FROM membership_tiers WHERE id = $1";
constexpr std::string_view kLockMembershipTier =
    "SELECT " TIER_COLUMNS " FROM membership_tiers WHERE id = $1 FOR UPDATE";
constexpr std::string_view kGetMembershipTierByCode =
    "SELECT " TIER_COLUMNS " FROM membership_tiers WHERE code = $1";
constexpr std::string_view kListMembershipTiers =
    "SELECT " TIER_COLUMNS " FROM membership_tiers ORDER BY id";

#undef TIER_COLUMNS

constexpr std::string_view kCreateMembershipTierConfigHistory =
    "INSERT INTO membership_tier_config_history (membership_tier_id, from_discount_type, "
    "from_discount_value, to_discount_type, to_discount_value, from_min_orders, to_min_orders, "
    "from_min_spend, to_min_spend, reason, changed_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";

constexpr std::string_view kListMembershipTierConfigHistory =
    "SELECT id, membership_tier_id, from_discount_type, from_discount_value, to_discount_type, "
    "to_discount_value, from_min_orders, to_min_orders, from_min_spend, to_min_spend, reason, "
    "changed_by, changed_at FROM membership_tier_config_history "
    "WHERE membership_tier_id = $1 ORDER BY id DESC";

// Must equal the index name in the database schema. If the index is renamed, Create stops
// recognising a second membership and passes on the raw database error.
constexpr std::string_view kCustomerIndex = "memberships_customer_idx";

// Unwraps a lookup or throws the given kind when there is no row. The optional is taken by value,
// so its content can be moved out without touching the caller's object.
template <class T>
T Found(std::optional<T> row, const errors::Kind& missing) {
  if (!row) throw errors::Error(missing);
  return std::move(*row);
}

// An empty filter becomes NULL, which the SQL reads as switched off. Passed on as '', the tier
// filter would match just rows whose tier is empty.
std::optional<std::string> NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Reports a missing membership as nullopt, for callers to whom that is no error.
// Repository::MembershipByCustomer wraps it and throws instead.
std::optional<View> GetMembershipByCustomer(database::DBTX& db, int64_t customer_id) {
  return database::ScanFirst<View>(db.Query(kGetMembershipByCustomer, customer_id));
}

std::optional<TierConfig> GetMembershipTierByCode(database::DBTX& db, const std::string& code) {
  return database::ScanFirst<TierConfig>(db.Query(kGetMembershipTierByCode, code));
}

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// A null pointer selects the pool. Inside an open transaction, pass that transaction: a statement
// sent through the pool is not part of it, cannot see its uncommitted rows and is not undone by
// its rollback.
database::DBTX& Repository::On(database::DBTX* db) const { return db ? *db : *pool_; }

std::unique_ptr<database::Tx> Repository::Begin() { return pool_->Begin(); }

View Repository::MembershipByID(database::DBTX* db, int64_t id) {
  return Found(database::ScanFirst<View>(On(db).Query(kGetMembershipByID, id)), ErrNotFound);
}

View Repository::MembershipByCustomer(database::DBTX* db, int64_t customer_id) {
  return Found(GetMembershipByCustomer(On(db), customer_id), ErrNotFound);
}

View Repository::MembershipByUser(database::DBTX* db, int64_t user_id) {
  return Found(database::ScanFirst<View>(On(db).Query(kGetMembershipByUser, user_id)),
               ErrNotFound);
}

View Repository::MembershipByNumber(database::DBTX* db, const std::string& number) {
  return Found(database::ScanFirst<View>(On(db).Query(kGetMembershipByNumber, number)),
               ErrNotFound);
}

// Takes a reference, not a nullable pointer, because a row lock lasts until its transaction ends.
// A statement committed on its own would give the lock up at once.
View Repository::LockMembership(database::DBTX& tx, int64_t id) {
  return Found(database::ScanFirst<View>(tx.Query(kLockMembership, id)), ErrNotFound);
}

// Fills total with the number of matches before paging, then returns one page. With 45 matches, a
// page past the end gives no items while total stays 45. The page and size must already be
// normalised; Service::List does so.
std::vector<View> Repository::List(const Filter& f, int64_t& total) {
  const auto search = NullIfEmpty(f.search);
  const auto tier = NullIfEmpty(f.tier);
  total = pool_->QueryRow(kCountMemberships, search, tier, f.is_active).Int64(0);
  return database::ScanAll<View>(pool_->Query(kListMemberships, search, tier, f.is_active,
                                              f.per_page, paging::Offset(f.page, f.per_page)));
}

bool Repository::CustomerExists(database::DBTX* db, int64_t customer_id) {
  return On(db).QueryRow(kCountCustomersForMembership, customer_id).Int64(0) > 0;
}

OrderStats Repository::CustomerOrderStats(database::DBTX* db, int64_t customer_id) {
  // The aggregate yields a row for an unknown customer too, so ErrNotFound does not tell whether
  // the customer exists; CustomerExists answers that.
  return Found(database::ScanFirst<OrderStats>(On(db).Query(kCustomerOrderStats, customer_id)),
               ErrNotFound);
}

// Three outcomes: the new id; nullopt when the member number is taken, which leaves the
// transaction usable for another try; or an exception. After a constraint error PostgreSQL refuses
// further statements in that transaction, so the caller has to roll back rather than retry.
std::optional<int64_t> Repository::Create(database::DBTX* db, const CreateMembershipParams& p) {
  try {
    auto r = On(db).Query(kCreateMembership, p.member_number, p.customer_id, p.tier,
                          p.joined_date, p.is_active, p.notes, p.created_by);
    if (r.Rows() == 0) return std::nullopt;
    return r.Int64(0, 0);
  } catch (const std::exception& e) {
    const database::PgError* pg = database::AsPgError(e);
    // Both the error code and the constraint name are tested, so a unique violation on some other
    // index is not reported as ErrAlreadyMember.
    if (pg && pg->Code() == database::kUniqueViolation && pg->Constraint() == kCustomerIndex) {
      throw errors::Error(ErrAlreadyMember);
    }
    throw;
  }
}

void Repository::Update(database::DBTX* db, const UpdateMembershipParams& p) {
  // PostgreSQL counts a matched row even when the new values equal the old ones, so 0 means that
  // the id is unknown, not that nothing changed.
  if (On(db).Exec(kUpdateMembership, p.id, p.tier, p.is_active, p.notes) == 0) {
    throw errors::Error(ErrNotFound);
  }
}

void Repository::RecordTierChange(database::DBTX* db, const TierHistoryParams& p) {
  On(db).Exec(kCreateMembershipTierHistory, p.membership_id, p.from_tier, p.to_tier, p.reason,
              p.changed_by);
}

// An unknown membership gives an empty list here, the same as one without history;
// Service::TierHistory checks for existence first.
std::vector<TierChangeView> Repository::TierHistory(int64_t membership_id) {
  return database::ScanAll<TierChangeView>(pool_->Query(kListMembershipTierHistory, membership_id));
}

void Repository::SetMembershipPoints(database::DBTX* db, int64_t id, int64_t points,
                                     const std::string& tier) {
  if (On(db).Exec(kSetMembershipPoints, id, points, tier) == 0) throw errors::Error(ErrNotFound);
}

// The insert returns its row or fails with a database error, so Found serves here to unwrap the
// row whose id is needed.
int64_t Repository::CreateTier(database::DBTX* db, const TierParams& p) {
  return Found(database::ScanFirst<TierConfig>(On(db).Query(
                   kCreateMembershipTier, p.code, p.name, p.discount_type, p.discount_value,
                   p.min_orders, p.min_spend, p.is_active)),
               ErrTierNotFound)
      .id;
}

// The returned row is dropped; Found is called for its exception on an unknown id. p.code is not
// sent.
void Repository::UpdateTier(database::DBTX* db, const TierParams& p) {
  Found(database::ScanFirst<TierConfig>(On(db).Query(kUpdateMembershipTier, p.id, p.name,
                                                     p.discount_type, p.discount_value,
                                                     p.min_orders, p.min_spend, p.is_active)),
        ErrTierNotFound);
}

TierConfig Repository::GetTier(database::DBTX* db, int64_t id) {
  return Found(database::ScanFirst<TierConfig>(On(db).Query(kGetMembershipTier, id)),
               ErrTierNotFound);
}

// Holds the tier row until the transaction ends, so the values read here are still the ones that a
// following UpdateTier replaces.
TierConfig Repository::LockTier(database::DBTX& tx, int64_t id) {
  return Found(database::ScanFirst<TierConfig>(tx.Query(kLockMembershipTier, id)),
               ErrTierNotFound);
}

TierConfig Repository::GetTierByCode(database::DBTX* db, const std::string& code) {
  return Found(GetMembershipTierByCode(On(db), code), ErrTierNotFound);
}

std::vector<TierConfig> Repository::ListTiers(database::DBTX* db) {
  return database::ScanAll<TierConfig>(On(db).Query(kListMembershipTiers));
}

// Arguments bind by position, in the column order of the INSERT: type and value come as a from
// pair and a to pair, while orders and spend alternate from and to. Swapping two of the same type
// would compile and record a wrong history.
void Repository::RecordTierConfigHistory(database::DBTX* db, const TierConfigHistoryParams& p) {
  On(db).Exec(kCreateMembershipTierConfigHistory, p.membership_tier_id, p.from_discount_type,
              p.from_discount_value, p.to_discount_type, p.to_discount_value, p.from_min_orders,
              p.to_min_orders, p.from_min_spend, p.to_min_spend, p.reason, p.changed_by);
}

std::vector<TierConfigChangeView> Repository::TierConfigHistory(int64_t tier_id) {
  return database::ScanAll<TierConfigChangeView>(
      pool_->Query(kListMembershipTierConfigHistory, tier_id));
}

}  // namespace membership

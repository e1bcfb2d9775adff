#include "internal/salestargets/repository.hpp"

#include <cctype>
#include <optional>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace salestargets {
namespace {

#define TARGET_SELECT                                                                        \
  "SELECT t.id, t.period, t.role_level, t.user_id, COALESCE(u.name, '') AS user_name, "      \
  "t.scope_level, t.scope_name, t.target_amount, t.target_orders, t.target_visits, "        \
  "t.achieved_amount, t.achieved_orders, t.achieved_visits, COALESCE(t.notes, '') AS notes, " \
  "t.created_by, to_char(t.created_at, 'YYYY-MM-DD HH24:MI:SS') AS created_at, "            \
  "to_char(t.updated_at, 'YYYY-MM-DD HH24:MI:SS') AS updated_at "                           \
  "FROM sales_targets t LEFT JOIN users u ON u.id = t.user_id "

constexpr std::string_view kListTargets =
    "/* plan each call */ " TARGET_SELECT
    "WHERE t.period = $1 AND ($2::text IS NULL OR t.role_level = $2::text) "
    "AND ($3::text IS NULL OR t.scope_level = $3::text) "
    "AND ($4::bigint IS NULL OR t.user_id = $4::bigint) "
    "ORDER BY CASE t.role_level WHEN 'gm' THEN 1 WHEN 'bm' THEN 2 WHEN 'spv' THEN 3 "
    "WHEN 'sales' THEN 4 ELSE 5 END, t.id";

constexpr std::string_view kGetTarget = TARGET_SELECT "WHERE t.id = $1";

constexpr std::string_view kCreateTarget =
    "INSERT INTO sales_targets (period, role_level, user_id, scope_level, scope_name, "
    "target_amount, target_orders, target_visits, notes, created_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id";

// A PIC that is absent or not positive keeps the stored one.
constexpr std::string_view kUpdateTarget =
    "UPDATE sales_targets SET period = $2, role_level = $3, scope_level = $4, scope_name = $5, "
    "target_amount = $6, target_orders = $7, target_visits = $8, notes = $9, "
    "user_id = CASE WHEN $10::bigint > 0 THEN $10::bigint ELSE user_id END, updated_at = now() "
    "WHERE id = $1";

constexpr std::string_view kDeleteTarget = "DELETE FROM sales_targets WHERE id = $1";

// Of several employees on one user, a live one first, then the lowest id.
constexpr std::string_view kEmployeeOfUser =
    "SELECT id FROM employees WHERE user_id = $1 ORDER BY (deleted_at IS NOT NULL), id LIMIT 1";

// Touches the row only when a figure changed; updated_at stays.
constexpr std::string_view kWriteBack =
    "UPDATE sales_targets SET achieved_amount = $2, achieved_orders = $3, achieved_visits = $4 "
    "WHERE id = $1 AND (achieved_amount <> $2::numeric OR achieved_orders <> $3::int "
    "OR achieved_visits <> $4::int)";

#undef TARGET_SELECT

// Parameters of the counts: $1 first day of the month, $2 first day of the
// next, $3 the territory name, $4 it without a city prefix, $5 the PIC user,
// $6 the PIC's employee (0 for none). Every statement names all six, so that
// their types are known where a level's tests do not use them.
#define TYPED_PARAMS \
  "AND $4::text IS NOT NULL AND $5::bigint IS NOT NULL AND $6::bigint IS NOT NULL "
#define ORDERS_HEAD                                                                   \
  "SELECT COALESCE(sum(o.total_amount), 0) AS amount, count(*) AS n "                 \
  "FROM sales_orders o JOIN customers c ON c.id = o.customer_id "                     \
  "WHERE o.order_date >= $1::date AND o.order_date < $2::date "                       \
  "AND o.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid') " \
  "AND o.order_type <> 'pos' " TYPED_PARAMS
#define VISITS_HEAD                                                             \
  "SELECT count(*) AS n FROM sales_visits v JOIN customers c ON c.id = v.customer_id " \
  "LEFT JOIN employees se ON se.id = v.sales_id "                               \
  "WHERE v.visit_date >= $1::date AND v.visit_date < $2::date "                 \
  "AND v.status = 'completed' " TYPED_PARAMS
#define ANY_PLACE "$3::text IN ('', '-') "
#define HAS(col, p) col " ILIKE '%' || " p "::text || '%'"

// An area column, with the address fallback only where the column is empty.
#define AREA_ORDERS(col)                                                                    \
  "AND (" ANY_PLACE "OR " HAS("c." col, "$3") " OR (c." col " IS NULL AND (" HAS("c.address", \
  "$3") " OR " HAS("o.shipping_address", "$3") "))) "
#define AREA_VISITS(col) \
  "AND (" ANY_PLACE "OR " HAS("c." col, "$3") " OR (c." col " IS NULL AND " HAS("c.address", "$3") ")) "

#define SUPERVISED_ORDERS                                                  \
  "AND ($5::bigint = 0 OR o.supervisor_id = $5::bigint OR o.approved_by = $5::bigint " \
  "OR ($6::bigint > 0 AND (o.sales_id = $6::bigint OR c.assigned_sales_id = $6::bigint))) "
#define SUPERVISED_VISITS \
  "AND ($5::bigint = 0 OR ($6::bigint > 0 AND (v.sales_id = $6::bigint OR v.scheduled_by = $6::bigint))) "
#define OWN_ORDERS "AND ($6::bigint = 0 OR o.sales_id = $6::bigint OR c.assigned_sales_id = $6::bigint) "
#define OWN_VISITS "AND ($6::bigint = 0 OR v.sales_id = $6::bigint) "

struct LevelQueries {
  std::string_view role_level;
  std::string_view orders;
  std::string_view visits;
};

constexpr LevelQueries kQueries[] = {
    {"gm",
     ORDERS_HEAD "AND (" ANY_PLACE "OR " HAS("c.city", "$3") " OR " HAS("o.shipping_address", "$3")
     " OR " HAS("c.city", "$4") " OR " HAS("o.shipping_address", "$4") ")",
     VISITS_HEAD "AND (" ANY_PLACE "OR " HAS("c.city", "$3") " OR " HAS("se.city", "$3")
     " OR " HAS("c.city", "$4") " OR " HAS("se.city", "$4") ")"},
    {"bm", ORDERS_HEAD AREA_ORDERS("kecamatan") SUPERVISED_ORDERS,
     VISITS_HEAD AREA_VISITS("kecamatan") SUPERVISED_VISITS},
    {"spv", ORDERS_HEAD AREA_ORDERS("kelurahan") SUPERVISED_ORDERS,
     VISITS_HEAD AREA_VISITS("kelurahan") SUPERVISED_VISITS},
    {"sales", ORDERS_HEAD AREA_ORDERS("desa") OWN_ORDERS, VISITS_HEAD AREA_VISITS("desa") OWN_VISITS},
};

#undef TYPED_PARAMS
#undef ORDERS_HEAD
#undef VISITS_HEAD
#undef ANY_PLACE
#undef HAS
#undef AREA_ORDERS
#undef AREA_VISITS
#undef SUPERVISED_ORDERS
#undef SUPERVISED_VISITS
#undef OWN_ORDERS
#undef OWN_VISITS

std::optional<std::string> NonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The first day of a "YYYY-MM" month and of the next; none for other text,
// which no order or visit date can match.
std::optional<std::pair<std::string, std::string>> MonthBounds(const std::string& period) {
  if (period.size() != 7 || period[4] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (!std::isdigit(static_cast<unsigned char>(period[i]))) return std::nullopt;
  }
  const int year = std::stoi(period.substr(0, 4));
  const int month = std::stoi(period.substr(5, 2));
  if (month < 1 || month > 12) return std::nullopt;
  const date::year_month_day first{date::year{year} / date::month{static_cast<unsigned>(month)} /
                                   1};
  const date::year_month_day next = date::year_month_day{first.year() / first.month() / 1} +
                                    date::months{1};
  return std::make_pair(timeutil::BusinessClock::FormatDate(first),
                        timeutil::BusinessClock::FormatDate(next));
}


// The orders of a target's scope in its month.
struct TargetOrderTotals {
  Decimal amount;
  int64_t n = 0;
};
BOOST_DESCRIBE_STRUCT(TargetOrderTotals, (), (amount, n))

}  // namespace

std::string_view ScopeFor(std::string_view role_level) {
  for (const LevelPair& p : kLevels) {
    if (p.role_level == role_level) return p.scope_level;
  }
  return {};
}

double AchievementPct(const Decimal& achieved, const Decimal& target) {
  if (!target.IsPositive()) return 0;
  return (achieved.Div(target, 16) * Decimal::FromInt(100)).Round(1).ToDouble();
}

std::string WithoutCityPrefix(const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (std::string_view word : {"kabupaten", "kota"}) {
    if (name.size() > word.size() && lower(name.substr(0, word.size())) == word &&
        std::isspace(static_cast<unsigned char>(name[word.size()]))) {
      size_t i = word.size();
      while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
      return name.substr(i);
    }
  }
  return name;
}

Repository::Repository(std::shared_ptr<database::Pool> pool, timeutil::BusinessClock loc)
    : pool_(std::move(pool)), loc_(std::move(loc)) {}

std::string Repository::CurrentMonth() const {
  return timeutil::BusinessClock::FormatDate(loc_.Today()).substr(0, 7);
}

void Repository::SyncLiveAchievement(SalesTarget& t) {
  bool failed = false;
  const int64_t u = t.user_id && *t.user_id > 0 ? *t.user_id : 0;
  int64_t e = 0;
  if (u > 0) {
    try {
      auto r = pool_->Query(kEmployeeOfUser, u);
      if (r.Rows() > 0) e = r.Int64(0, 0);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  Decimal amount;
  int64_t orders = 0;
  int64_t visits = 0;
  const auto bounds = MonthBounds(t.period);
  for (const LevelQueries& q : kQueries) {
    if (q.role_level != t.role_level || !bounds) continue;
    const std::string city = WithoutCityPrefix(t.scope_name);
    try {
      const auto r = database::Scan<TargetOrderTotals>(
          pool_->QueryRow(q.orders, bounds->first, bounds->second, t.scope_name, city, u, e));
      amount = r.amount;
      orders = r.n;
    } catch (const std::exception&) {
      failed = true;
    }
    try {
      visits = pool_->QueryRow(q.visits, bounds->first, bounds->second, t.scope_name, city, u, e)
                   .Int64(0);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  t.achieved_amount = amount;
  t.achieved_orders = static_cast<int32_t>(orders);
  t.achieved_visits = static_cast<int32_t>(visits);
  t.achievement_pct = AchievementPct(t.achieved_amount, t.target_amount);
  if (failed) return;
  try {
    pool_->Exec(kWriteBack, t.id, t.achieved_amount, orders, visits);
  } catch (const std::exception&) {
    // The answer carries the computed figures whatever the stored ones are.
  }
}

std::vector<SalesTarget> Repository::List(const std::string& period,
                                          const std::string& role_level,
                                          const std::string& scope_level, int64_t pic) {
  const std::string month = period.empty() ? CurrentMonth() : period;
  // Read whole before the per-target steps, so the list never holds its
  // connection while they ask the pool for more.
  std::vector<SalesTarget> out = database::ScanAll<SalesTarget>(
      pool_->Query(kListTargets, month, NonEmpty(role_level), NonEmpty(scope_level),
                   pic != 0 ? std::optional<int64_t>(pic) : std::nullopt));
  for (SalesTarget& t : out) SyncLiveAchievement(t);
  return out;
}

std::vector<LevelSummary> Repository::Summary(const std::string& period) {
  const std::string month = period.empty() ? CurrentMonth() : period;
  std::vector<LevelSummary> rows;
  for (const LevelPair& p : kLevels) {
    LevelSummary s;
    s.role_level = std::string(p.role_level);
    s.scope_level = std::string(p.scope_level);
    rows.push_back(std::move(s));
  }
  for (const SalesTarget& t : List(month, "", "", 0)) {
    for (LevelSummary& s : rows) {
      if (s.role_level != t.role_level) continue;
      ++s.target_count;
      s.target_amount += t.target_amount;
      s.achieved_amount += t.achieved_amount;
      s.target_orders += t.target_orders;
      s.achieved_orders += t.achieved_orders;
      s.target_visits += t.target_visits;
      s.achieved_visits += t.achieved_visits;
    }
  }
  for (LevelSummary& s : rows) s.achievement_pct = AchievementPct(s.achieved_amount, s.target_amount);
  return rows;
}

SalesTarget Repository::GetByID(int64_t id) {
  SalesTarget t = database::Scan<SalesTarget>(pool_->QueryRow(kGetTarget, id));
  SyncLiveAchievement(t);
  return t;
}

SalesTarget Repository::Create(int64_t creator, const TargetInput& in) {
  const std::string period = in.period.empty() ? CurrentMonth() : in.period;
  const int64_t id =
      pool_
          ->QueryRow(kCreateTarget, period, in.role_level, in.user_id, in.scope_level,
                     in.scope_name, in.target_amount, in.target_orders, in.target_visits,
                     in.notes, creator != 0 ? std::optional<int64_t>(creator) : std::nullopt)
          .Int64(0);
  return GetByID(id);
}

SalesTarget Repository::Update(int64_t id, const TargetInput& in) {
  pool_->Exec(kUpdateTarget, id, in.period, in.role_level, in.scope_level, in.scope_name,
              in.target_amount, in.target_orders, in.target_visits, in.notes,
              in.user_id.value_or(0));
  return GetByID(id);
}

void Repository::Delete(int64_t id) { pool_->Exec(kDeleteTarget, id); }

}  // namespace salestargets

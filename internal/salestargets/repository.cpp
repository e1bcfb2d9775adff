/*
 * Stores the sales targets and brings their achievement up to date whenever they are read. List
 * and GetByID load rows and pass them through SyncLiveAchievements, which fetches the current
 * figures, computes the percentage and writes changed figures back, so a read can also write.
 * Summary adds up what List returns, and Create and Update finish with GetByID, so their answers
 * carry the same live figures.
 */
#include "internal/salestargets/repository.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/string.hpp>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>

#include "internal/salestargets/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace salestargets {
namespace {

// Shared by the list and the single read so that both yield the columns SalesTarget is scanned
// from; achievement_pct is absent because it is computed later. The left join keeps a target whose
// user is missing, with an empty name.
#define TARGET_SELECT                                                                        \
  "SELECT t.id, t.period, t.role_level, t.user_id, COALESCE(u.name, '') AS user_name, "      \
  "t.scope_level, t.scope_name, t.target_amount, t.target_orders, t.target_visits, "        \
  "t.achieved_amount, t.achieved_orders, t.achieved_visits, COALESCE(t.notes, '') AS notes, " \
  "t.created_by, to_char(t.created_at, 'YYYY-MM-DD HH24:MI:SS') AS created_at, "            \
  "to_char(t.updated_at, 'YYYY-MM-DD HH24:MI:SS') AS updated_at "                           \
  "FROM sales_targets t LEFT JOIN users u ON u.id = t.user_id "

// A null parameter switches its filter off, and the casts give such a null a type. Rows come in
// the order of kLevels, with the id settling ties.
constexpr std::string_view kListTargets =
    "/* plan each call */ " TARGET_SELECT
    "WHERE t.period = $1 AND ($2::text IS NULL OR t.role_level = $2::text) "
    "AND ($3::text IS NULL OR t.scope_level = $3::text) "
    "AND ($4::bigint IS NULL OR t.user_id = $4::bigint) "
    "ORDER BY CASE t.role_level WHEN 'gm' THEN 1 WHEN 'bm' THEN 2 WHEN 'spv' THEN 3 "
    "WHEN 'sales' THEN 4 ELSE 5 END, t.id";

constexpr std::string_view kGetTarget = TARGET_SELECT "WHERE t.id = $1";

// Returns only the new id; Create reads the rest back through GetByID.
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

#undef TARGET_SELECT

// The achievement of the given targets: the figures kept for them as orders,
// visits, customers, employees and targets are written (by the database's
// triggers), summed over the rows of each target's writers.
constexpr std::string_view kAchievements =
    "SELECT t.id, COALESCE(sum(f.amount), 0) AS amount, COALESCE(sum(f.orders), 0)::bigint "
    "AS orders, COALESCE(sum(f.visits), 0)::bigint AS visits "
    "FROM unnest($1::bigint[]) t(id) LEFT JOIN sales_target_figures f ON f.target_id = t.id "
    "GROUP BY t.id";

// The figures of the targets whose stored ones differ, in one statement; the
// rows are locked by id first, so two lists writing back never deadlock.
// updated_at stays.
constexpr std::string_view kWriteBack =
    "WITH w AS (SELECT * FROM unnest($1::bigint[], $2::numeric[], $3::int[], $4::int[]) "
    " w(id, amount, orders, visits)), "
    "locked AS (SELECT s.id FROM sales_targets s JOIN w ON w.id = s.id "
    " WHERE s.achieved_amount <> w.amount OR s.achieved_orders <> w.orders "
    " OR s.achieved_visits <> w.visits ORDER BY s.id FOR UPDATE OF s) "
    "UPDATE sales_targets s SET achieved_amount = w.amount, achieved_orders = w.orders, "
    "achieved_visits = w.visits FROM w WHERE s.id = w.id AND s.id IN (SELECT id FROM locked) "
    "AND (s.achieved_amount <> w.amount OR s.achieved_orders <> w.orders "
    "OR s.achieved_visits <> w.visits)";

// One row of kAchievements. The zero defaults also serve as the figures of a target for which no
// row was found.
struct Achievement {
  int64_t id = 0;
  Decimal amount;
  int64_t orders = 0;
  int64_t visits = 0;
};
BOOST_DESCRIBE_STRUCT(Achievement, (), (id, amount, orders, visits))

std::optional<std::string> NonEmpty(const std::string& s) {
  // Null is what turns a filter off in kListTargets; an empty string would be compared and match
  // only empty levels.
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// The returned view points into the constant kLevels table, so it stays valid after the call.
std::string_view ScopeFor(std::string_view role_level) {
  for (const LevelPair& p : kLevels) {
    if (p.role_level == role_level) return p.scope_level;
  }
  return {};
}

double AchievementPct(const Decimal& achieved, const Decimal& target) {
  // Keeps a zero target out of the division and a negative one from giving a negative percentage.
  if (!target.IsPositive()) return 0;
  // Stays in decimal until the last step: 1 of 3 is 0.3333333333333333, times 100 is
  // 33.33333333333333, rounded 33.3.
  return (achieved.Div(target, 16) * Decimal::FromInt(100)).Round(1).ToDouble();
}

std::string WithoutCityPrefix(const std::string& name) {
  auto lower = [](std::string s) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes beyond ASCII.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (std::string_view word : {"kabupaten", "kota"}) {
    // The strict size test guarantees a character after the word. "Kota" fails it and is returned
    // whole, and "Kotabaru" fails the whitespace test.
    if (name.size() > word.size() && lower(name.substr(0, word.size())) == word &&
        std::isspace(static_cast<unsigned char>(name[word.size()]))) {
      // Skips the whole run of whitespace: in "KABUPATEN  Beta" i moves from 9 to 11, which leaves
      // "Beta".
      size_t i = word.size();
      while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
      return name.substr(i);
    }
  }
  return name;
}

// A null logger is replaced by the default one, so the methods use log_ without a check.
Repository::Repository(std::shared_ptr<database::Pool> pool, timeutil::BusinessClock loc,
                       std::shared_ptr<const logger::Logger> log)
    : pool_(std::move(pool)), loc_(std::move(loc)), log_(log ? std::move(log) : logger::Default()) {}

std::string Repository::CurrentMonth() const {
  // The month is the business clock's, not the database's: a date of 2025-06-11 is cut to
  // "2025-06".
  return timeutil::BusinessClock::FormatDate(loc_.Today()).substr(0, 7);
}

// Updates the given targets in place, with one query for all figures and at most one statement to
// store them. A failure of either is logged and not thrown, so the caller still gets its targets.
void Repository::SyncLiveAchievements(std::vector<SalesTarget>& targets) {
  if (targets.empty()) return;
  std::map<int64_t, Achievement> found;
  bool failed = false;
  {
    std::vector<int64_t> ids;
    ids.reserve(targets.size());
    for (const SalesTarget& t : targets) ids.push_back(t.id);
    try {
      for (const Achievement& a :
           database::ScanAll<Achievement>(pool_->Query(kAchievements, pgarray::Bigints(ids)))) {
        found[a.id] = a;
      }
    } catch (const std::exception& e) {
      // Every figure counts as zero, and nothing is written back; never silently.
      log_->Error("sales_target_achievements_failed", {{"err", boost::json::string(e.what())}});
      // Without this flag the zeros shown after a failed query would be written over good stored
      // figures.
      failed = true;
    }
  }
  // These lists and amounts run in parallel: the same position in each belongs to one target, and
  // kWriteBack pairs them by position. Add to all four or to none.
  std::vector<int64_t> ids, orders, visits;
  pgarray::Literal amounts;
  const Achievement none;
  for (SalesTarget& t : targets) {
    const auto it = found.find(t.id);
    const Achievement& a = it != found.end() ? it->second : none;
    // Must be worked out before the assignments below, which overwrite the stored figures it
    // compares with.
    const bool changed = t.achieved_amount != a.amount || t.achieved_orders != a.orders ||
                         t.achieved_visits != a.visits;
    t.achieved_amount = a.amount;
    t.achieved_orders = static_cast<int32_t>(a.orders);
    t.achieved_visits = static_cast<int32_t>(a.visits);
    // Done for unchanged targets too, since the percentage is not stored and would otherwise stay
    // 0.
    t.achievement_pct = AchievementPct(t.achieved_amount, t.target_amount);
    if (!changed) continue;
    ids.push_back(t.id);
    amounts.Add(a.amount.String());
    orders.push_back(a.orders);
    visits.push_back(a.visits);
  }
  // When nothing differs, a read costs no update.
  if (failed || ids.empty()) return;
  try {
    pool_->Exec(kWriteBack, pgarray::Bigints(ids), amounts.Text(), pgarray::Bigints(orders),
                pgarray::Bigints(visits));
  } catch (const std::exception& e) {
    // The answer carries the computed figures whatever the stored ones are.
    log_->Error("sales_target_write_back_failed", {{"err", boost::json::string(e.what())}});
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
  SyncLiveAchievements(out);
  return out;
}

// Every level of kLevels gets a row, with zeros when it has no targets, in the table's order.
std::vector<LevelSummary> Repository::Summary(const std::string& period) {
  const std::string month = period.empty() ? CurrentMonth() : period;
  std::vector<LevelSummary> rows;
  for (const LevelPair& p : kLevels) {
    LevelSummary s;
    s.role_level = std::string(p.role_level);
    s.scope_level = std::string(p.scope_level);
    rows.push_back(std::move(s));
  }
  // Going through List with no filters covers every PIC's targets and refreshes their figures
  // before they are added up.
  for (const SalesTarget& t : List(month, "", "", 0)) {
    for (LevelSummary& s : rows) {
      // A target whose role is not in kLevels matches no row and is left out of the totals.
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
  // Taken from the totals, not averaged over targets: 50 of 100 and 0 of 300 make 50 of 400, which
  // is 12.5 and not 25.
  for (LevelSummary& s : rows) s.achievement_pct = AchievementPct(s.achieved_amount, s.target_amount);
  return rows;
}

SalesTarget Repository::GetByID(int64_t id) {
  // A list of one, so that the single read can share SyncLiveAchievements with List.
  std::vector<SalesTarget> one;
  try {
    one.push_back(database::Scan<SalesTarget>(pool_->QueryRow(kGetTarget, id)));
  } catch (const errors::Error& e) {
    // No row is this folder's not-found; any other failure is what it is.
    if (errors::Is(e, database::ErrNoRows)) throw errors::Wrap("sales target", e, &ErrNotFound);
    throw;
  }
  SyncLiveAchievements(one);
  // There is exactly one element here, because a failed read has already thrown.
  return std::move(one.front());
}

SalesTarget Repository::Create(int64_t creator, const TargetInput& in) {
  // An empty period means the current business month, as it does in List and Summary.
  const std::string period = in.period.empty() ? CurrentMonth() : in.period;
  const int64_t id =
      pool_
          ->QueryRow(kCreateTarget, period, in.role_level, in.user_id, in.scope_level,
                     in.scope_name, in.target_amount, in.target_orders, in.target_visits,
                     in.notes, creator != 0 ? std::optional<int64_t>(creator) : std::nullopt)
          .Int64(0);
  // The read-back supplies what the insert did not return, such as the user's name, the timestamps
  // and the achievement.
  return GetByID(id);
}

SalesTarget Repository::Update(int64_t id, const TargetInput& in) {
  // An id without a row changes nothing and raises no error here; it is GetByID below that throws
  // ErrNotFound. An absent PIC goes in as 0, which the statement takes as keep the stored one.
  pool_->Exec(kUpdateTarget, id, in.period, in.role_level, in.scope_level, in.scope_name,
              in.target_amount, in.target_orders, in.target_visits, in.notes,
              in.user_id.value_or(0));
  return GetByID(id);
}

// There is no read-back, so deleting an id that does not exist passes without an error.
void Repository::Delete(int64_t id) { pool_->Exec(kDeleteTarget, id); }

}  // namespace salestargets

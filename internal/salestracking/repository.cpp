/*
 * Runs the SQL of sales tracking on PostgreSQL through the connection pool. The filtered lists
 * turn their filter into nullable parameters, then run a count and a page query built on the same
 * filter macro, so total and rows follow the same conditions. An absent filter travels as NULL,
 * which lets one fixed statement serve every combination. Parameter numbers in the SQL follow the
 * argument order of the calls, so the two must change together. Only CreateActivity opens a
 * transaction; the other methods run their statements singly.
 */
#include <date/date.h>

#include <chrono>

#include "internal/salestracking/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace salestracking {
namespace {

// ---- visits ----

#define VISIT_COLUMNS                                                                       \
  "v.id, v.sales_id, v.customer_id, v.visit_date, v.check_in_time, v.check_out_time, "      \
  "v.check_in_lat::float8 AS check_in_lat, v.check_in_lng::float8 AS check_in_lng, "        \
  "v.check_out_lat::float8 AS check_out_lat, v.check_out_lng::float8 AS check_out_lng, "    \
  "v.purpose, v.result, v.notes, v.sales_order_id, v.status, v.visit_type, v.scheduled_by, " \
  "c.id AS c_id, c.code AS c_code, c.name AS c_name, c.customer_type AS c_customer_type, "   \
  "c.credit_limit AS c_credit_limit "

// Looks up by id alone and does not test whose visit it is. The empty sales_name keeps the columns
// equal to those of the list, so both scan into VisitRow. The customer is joined without a
// deleted_at test, so a visit still shows a customer deleted later.
constexpr std::string_view kGetSalesVisitByID =
    "SELECT " VISIT_COLUMNS ", ''::text AS sales_name FROM sales_visits v "
    "LEFT JOIN customers c ON c.id = v.customer_id WHERE v.id = $1";

// A null parameter makes its condition true: with sales_id 7 and the rest null, only v.sales_id =
// 7 remains. The casts give a type to a parameter that may be NULL. A visit without a date drops
// out once either date bound is set. The macro may name only v, since the count joins no other
// table. The list numbers its LIMIT and OFFSET after these five, so a new condition shifts them.
#define VISIT_FILTER                                                   \
  "WHERE ($1::bigint IS NULL OR v.sales_id = $1::bigint) "             \
  "AND ($2::text IS NULL OR v.status = $2::text) "                     \
  "AND ($3::date IS NULL OR v.visit_date >= $3::date) "                \
  "AND ($4::date IS NULL OR v.visit_date <= $4::date) "                \
  "AND ($5::text IS NULL OR v.visit_type = $5::text) "

// Leaves out the list's joins: they are left joins by id, which fetch names and drop no visit.
constexpr std::string_view kCountSalesVisits =
    "/* plan each call */ SELECT count(*) FROM sales_visits v " VISIT_FILTER;

// Rows without a date come first: nulls lead a descending sort.
constexpr std::string_view kListSalesVisits =
    "/* plan each call */ SELECT " VISIT_COLUMNS ", COALESCE(e.name, '') AS sales_name "
    "FROM sales_visits v LEFT JOIN customers c ON c.id = v.customer_id "
    "LEFT JOIN employees e ON e.id = v.sales_id " VISIT_FILTER
    "ORDER BY v.visit_date DESC, v.id DESC LIMIT $6 OFFSET $7";

// Inserts without a look at the customer; CustomerExists is the separate test for that. The result
// column starts as NULL and is written by UpdateVisit.
constexpr std::string_view kCreateSalesVisit =
    "INSERT INTO sales_visits (sales_id, customer_id, visit_date, purpose, result, notes, "
    "status, visit_type, scheduled_by) "
    "VALUES ($1, $2, $3::date, $4, NULL, $5, $6, $7, $8) RETURNING id";

// The visit an activity leaves: only for a customer and a sales person that
// exist, so that its absence never fails the activity's transaction.
constexpr std::string_view kCreateActivityVisit =
    "INSERT INTO sales_visits (sales_id, customer_id, visit_date, purpose, result, notes, "
    "status, visit_type, scheduled_by) "
    "SELECT $1, $2, $3::date, $4, NULL, $5, $6, $7, $8 "
    "WHERE EXISTS (SELECT 1 FROM customers WHERE id = $2) "
    "AND EXISTS (SELECT 1 FROM employees WHERE id = $1) RETURNING id";

// Only deletion matters here: a customer whose is_active is false still counts.
constexpr std::string_view kCountCustomersActiveForVisit =
    "SELECT count(*) FROM customers WHERE id = $1 AND deleted_at IS NULL";

// The status test travels with the write, so of two concurrent check-ins
// only one changes the row.
constexpr std::string_view kUpdateSalesVisit =
    "UPDATE sales_visits SET check_in_time = $3::timestamptz, check_out_time = $4::timestamptz, "
    "check_in_lat = $5::numeric, check_in_lng = $6::numeric, check_out_lat = $7::numeric, "
    "check_out_lng = $8::numeric, result = $9, notes = $10, status = $11, "
    "photo_check_in = COALESCE($12, photo_check_in), "
    "photo_check_out = COALESCE($13, photo_check_out) "
    "WHERE id = $1 AND sales_id = $2 AND status = $14";

// ---- activities ----

constexpr std::string_view kCreateSalesActivity =
    "INSERT INTO sales_activities (sales_id, sales_visit_id, activity_date, activity_type, "
    "description, result, follow_up_date, follow_up_notes) "
    "VALUES ($1, $2, $3::date, $4, $5, $6, $7::date, $8) RETURNING id";

// Four parameters here, so the list's LIMIT and OFFSET are $5 and $6. Both date bounds are
// inclusive, and an activity without a date matches only while both are null.
#define ACTIVITY_FILTER                                          \
  "WHERE ($1::bigint IS NULL OR a.sales_id = $1::bigint) "       \
  "AND ($2::text IS NULL OR a.activity_type = $2::text) "        \
  "AND ($3::date IS NULL OR a.activity_date >= $3::date) "       \
  "AND ($4::date IS NULL OR a.activity_date <= $4::date) "

constexpr std::string_view kCountSalesActivities =
    "/* plan each call */ SELECT count(*) FROM sales_activities a " ACTIVITY_FILTER;

// The customer is reached through the visit, so both joins must be left joins, or activities
// without a visit would vanish from the rows while the count still had them. The id as last sort
// key settles ties in created_at, so a row keeps its place from page to page.
constexpr std::string_view kListSalesActivities =
    "/* plan each call */ SELECT a.id, a.sales_id, a.sales_visit_id, a.activity_date, "
    "a.activity_type, a.description, a.result, a.follow_up_date, a.follow_up_notes, "
    "COALESCE(e.name, '') AS sales_name, COALESCE(c.name, '') AS customer_name, "
    "to_char(a.created_at, 'HH24:MI') AS time, COALESCE(a.description, '') AS notes "
    "FROM sales_activities a LEFT JOIN employees e ON e.id = a.sales_id "
    "LEFT JOIN sales_visits v ON v.id = a.sales_visit_id "
    "LEFT JOIN customers c ON c.id = v.customer_id " ACTIVITY_FILTER
    "ORDER BY a.activity_date DESC, a.created_at DESC, a.id DESC LIMIT $5 OFFSET $6";

// ---- routes ----

constexpr std::string_view kCreateSalesRoute =
    "INSERT INTO sales_routes (sales_id, route_date, name, planned_customers, status, notes) "
    "VALUES ($1, $2::date, $3, $4::jsonb, 'planned', $5) RETURNING id";

// The status is compared exactly. As in the other filters, the conditions name only the main
// table, here r, because the count has no joins.
#define ROUTE_FILTER                                         \
  "WHERE ($1::bigint IS NULL OR r.sales_id = $1::bigint) "   \
  "AND ($2::text IS NULL OR r.status = $2::text) "           \
  "AND ($3::date IS NULL OR r.route_date >= $3::date) "      \
  "AND ($4::date IS NULL OR r.route_date <= $4::date) "

constexpr std::string_view kCountSalesRoutes =
    "/* plan each call */ SELECT count(*) FROM sales_routes r " ROUTE_FILTER;

// A stored value that is no array counts no locations instead of failing
// the whole list.
constexpr std::string_view kListSalesRoutes =
    "/* plan each call */ SELECT r.id, r.sales_id, r.route_date, r.name, "
    "r.planned_customers::text AS planned_customers, r.status, r.notes, "
    "COALESCE(e.name, '') AS sales_name, "
    "COALESCE(CASE WHEN jsonb_typeof(r.planned_customers) = 'array' "
    "THEN jsonb_array_length(r.planned_customers) END, 0)::bigint AS location_count "
    "FROM sales_routes r LEFT JOIN employees e ON e.id = r.sales_id " ROUTE_FILTER
    "ORDER BY r.route_date DESC, r.id DESC LIMIT $5 OFFSET $6";

// ---- locations ----

constexpr std::string_view kCreateSalesLocation =
    "INSERT INTO sales_locations (sales_id, latitude, longitude, accuracy, speed, heading, "
    "battery_level, recorded_at) "
    "VALUES ($1, $2::numeric, $3::numeric, $4::numeric, $5::numeric, $6::numeric, $7, "
    "$8::timestamptz)";

// Both halves of the union below select this list, and a union needs the same number of columns in
// the same order with matching types. The float8 casts turn the stored numbers into what the
// double members read.
#define LOCATION_COLUMNS                                                                   \
  "l.id, l.sales_id, l.latitude::float8 AS latitude, l.longitude::float8 AS longitude, "   \
  "l.accuracy::float8 AS accuracy, l.speed::float8 AS speed, l.heading::float8 AS heading, " \
  "l.battery_level::int AS battery_level, l.recorded_at "

// The newest ping per sales person without reading every ping: a walk over
// the distinct sales ids of the (sales_id, recorded_at) index, then one
// index probe per sales person; pings without a sales person last.
constexpr std::string_view kLatestSalesLocations =
    "WITH RECURSIVE s AS ("
    " (SELECT sales_id FROM sales_locations WHERE sales_id IS NOT NULL"
    "  ORDER BY sales_id LIMIT 1)"
    " UNION ALL"
    " SELECT (SELECT l.sales_id FROM sales_locations l WHERE l.sales_id > s.sales_id"
    "  ORDER BY l.sales_id LIMIT 1) FROM s WHERE s.sales_id IS NOT NULL) "
    "SELECT p.* FROM ("
    " SELECT x.* FROM s CROSS JOIN LATERAL (SELECT " LOCATION_COLUMNS
    "  FROM sales_locations l WHERE l.sales_id = s.sales_id"
    "  ORDER BY l.recorded_at DESC LIMIT 1) x WHERE s.sales_id IS NOT NULL"
    " UNION ALL"
    " (SELECT " LOCATION_COLUMNS " FROM sales_locations l WHERE l.sales_id IS NULL"
    "  ORDER BY l.recorded_at DESC LIMIT 1)) p "
    "ORDER BY p.sales_id NULLS LAST";

// All three tests must hold, and 'sales' is matched exactly. A null is_active drops the employee
// as well, since NULL is not true in a WHERE clause.
constexpr std::string_view kListSalesEmployees =
    "SELECT id, name FROM employees WHERE department = 'sales' AND is_active "
    "AND deleted_at IS NULL ORDER BY name";

// strpos looks for literal text, so % and _ in a search are ordinary characters, and lowercasing
// both sides makes "mart" find "SMART SHOP". The parentheses around the ORs are needed: AND binds
// tighter, so without them a name match alone would let deleted customers in. The city must match
// exactly, including case.
#define CUSTOMER_FILTER                                                              \
  "WHERE c.deleted_at IS NULL "                                                      \
  "AND ($1::text IS NULL OR strpos(lower(c.name), lower($1::text)) > 0 "             \
  "OR strpos(lower(c.code), lower($1::text)) > 0) "                                  \
  "AND ($2::text IS NULL OR c.city = $2::text) "

constexpr std::string_view kCountCustomerLocations =
    "/* plan each call */ SELECT count(*) FROM customers c " CUSTOMER_FILTER;

// The visits counted in one grouped pass: no index leads from a customer to
// its visits, so a count per customer read every visit once per customer.
constexpr std::string_view kListCustomerLocations =
    "/* plan each call */ SELECT c.id, c.name, c.city, "
    "COALESCE(v.visit_count, 0) AS visit_count, c.is_active FROM customers c "
    "LEFT JOIN (SELECT customer_id, count(*) AS visit_count FROM sales_visits "
    "GROUP BY customer_id) v ON v.customer_id = c.id " CUSTOMER_FILTER
    "ORDER BY visit_count DESC, c.id LIMIT $3 OFFSET $4";

#undef VISIT_COLUMNS
#undef VISIT_FILTER
#undef ACTIVITY_FILTER
#undef ROUTE_FILTER
#undef LOCATION_COLUMNS
#undef CUSTOMER_FILTER

std::optional<std::string> Time(const std::optional<timeutil::TimePoint>& tp) {
  if (!tp) return std::nullopt;
  // Floors to microseconds, the resolution of timestamptz, so that PostgreSQL has no finer digits
  // to round: 08:30:05.1234569 goes out as 08:30:05.123456Z, where rounding would store .123457.
  return date::format("%FT%TZ", date::floor<std::chrono::microseconds>(*tp));
}

// Taken as it stands, with no bound applied here, so the filter must arrive with its paging
// settled; a LIMIT of 0 returns no rows.
int64_t Limit(const Filter& f) { return f.PerPage; }
int64_t Offset(const Filter& f) { return paging::Offset(f.Page, f.PerPage); }

}  // namespace

// Parsing and formatting again means that a ::date cast gets only a date the clock accepted. Any
// other text gives nullopt, which goes out as NULL and switches that bound off, where the raw text
// would fail the statement.
std::optional<std::string> DateOrNil(const std::string& text) {
  auto d = timeutil::BusinessClock::ParseDate(text);
  if (!d) return std::nullopt;
  return timeutil::BusinessClock::FormatDate(*d);
}

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// The visit goes in first because the activity row stores its id. Both inserts share one
// transaction, so a failed activity insert leaves no visit behind. The activity is taken by value
// because its sales_visit_id may be replaced on the way.
ActivityIDs Repository::CreateActivity(const std::optional<VisitParams>& visit,
                                       ActivityParams a) {
  return pool_->WithTx([&](database::Tx& tx) {
    ActivityIDs ids;
    if (visit) {
      auto r = tx.Query(kCreateActivityVisit, visit->sales_id, visit->customer_id,
                        visit->visit_date, visit->purpose, visit->notes, visit->status,
                        visit->visit_type, visit->scheduled_by);
      // No row comes back when the customer or the sales person does not exist; ids.visit is then
      // not set and the activity keeps the sales_visit_id it came with. If the insert returns 41,
      // both ids.visit and the activity's sales_visit_id become 41.
      if (r.Rows() > 0 && r.Int64(0, 0) > 0) {
        ids.visit = r.Int64(0, 0);
        a.sales_visit_id = ids.visit;
      }
    }
    // Must run on tx and not on the pool, as another connection would not see the visit before the
    // commit.
    ids.activity = tx.QueryRow(kCreateSalesActivity, a.sales_id, a.sales_visit_id,
                               a.activity_date, a.activity_type, a.description, a.result,
                               a.follow_up_date, a.follow_up_notes)
                       .Int64(0);
    return ids;
  });
}

// A new route starts as 'planned', a value fixed in the statement and not taken from the
// parameters. The customers are cast to jsonb, so text that is not valid JSON fails the insert.
int64_t Repository::CreateRoute(const RouteParams& p) {
  return pool_->QueryRow(kCreateSalesRoute, p.sales_id, p.route_date, p.name,
                         p.planned_customers, p.notes)
      .Int64(0);
}

// An insert with RETURNING yields its one row or fails, so the id is read without a row check.
int64_t Repository::CreateVisit(const VisitParams& p) {
  return pool_->QueryRow(kCreateSalesVisit, p.sales_id, p.customer_id, p.visit_date, p.purpose,
                         p.notes, p.status, p.visit_type, p.scheduled_by)
      .Int64(0);
}

bool Repository::CustomerExists(int64_t id) {
  return pool_->QueryRow(kCountCustomersActiveForVisit, id).Int64(0) > 0;
}

// One statement per ping, in the order given and without a transaction around them: if the second
// of three throws, the first stays stored and the third is not tried. An empty vector writes
// nothing.
void Repository::InsertLocations(const std::vector<LocationParams>& pings) {
  for (const LocationParams& p : pings) {
    pool_->Exec(kCreateSalesLocation, p.sales_id, p.latitude, p.longitude, p.accuracy, p.speed,
                p.heading, p.battery_level, p.recorded_at);
  }
}

// The statement steps from one sales id to the next larger one. With pings of sales ids 3 and 7,
// the walk yields 3, then 7, then NULL because nothing is larger; the NULL row ends the recursion
// and is filtered out before the probes. Each id then gives its newest ping, and at most one more
// row stands for the pings without a sales id.
std::vector<LocationRow> Repository::LatestLocations() {
  return database::ScanAll<LocationRow>(pool_->Query(kLatestSalesLocations));
}

// Without a sales_id the activities of everybody are listed. Of the filter only Type, the dates
// and the paging are read. The count takes the same four values as the page query, so total is the
// size of the whole filtered list.
Rows<ActivityRow> Repository::ListActivities(const Filter& f, std::optional<int64_t> sales_id) {
  const auto type = NonEmpty(f.Type);
  const auto from = DateOrNil(f.DateFrom);
  const auto to = DateOrNil(f.DateTo);
  Rows<ActivityRow> out;
  out.total = pool_->QueryRow(kCountSalesActivities, sales_id, type, from, to).Int64(0);
  out.rows = database::ScanAll<ActivityRow>(
      pool_->Query(kListSalesActivities, sales_id, type, from, to, Limit(f), Offset(f)));
  return out;
}

// The most visited customers come first. ORDER BY visit_count means the output column, where
// COALESCE has already made a missing count 0; sorting on the joined column would put customers
// without visits on top, since nulls lead a descending sort. Equal counts fall back to the id.
Rows<CustomerLocation> Repository::ListCustomerLocations(const std::string& search,
                                                         const std::string& city, int64_t limit,
                                                         int64_t offset) {
  const auto s = NonEmpty(search);
  const auto c = NonEmpty(city);
  Rows<CustomerLocation> out;
  out.total = pool_->QueryRow(kCountCustomerLocations, s, c).Int64(0);
  out.rows = database::ScanAll<CustomerLocation>(
      pool_->Query(kListCustomerLocations, s, c, limit, offset));
  return out;
}

// Each date is parsed on its own, so an unreadable DateFrom leaves DateTo in force.
Rows<RouteRow> Repository::ListRoutes(const Filter& f, std::optional<int64_t> sales_id) {
  const auto status = NonEmpty(f.Status);
  const auto from = DateOrNil(f.DateFrom);
  const auto to = DateOrNil(f.DateTo);
  Rows<RouteRow> out;
  out.total = pool_->QueryRow(kCountSalesRoutes, sales_id, status, from, to).Int64(0);
  out.rows = database::ScanAll<RouteRow>(
      pool_->Query(kListSalesRoutes, sales_id, status, from, to, Limit(f), Offset(f)));
  return out;
}

std::vector<SalesEmployeeRef> Repository::ListSalesEmployees() {
  return database::ScanAll<SalesEmployeeRef>(pool_->Query(kListSalesEmployees));
}

// Reads VisitType and not Type, which belongs to the activities. A null sales_id lists the visits
// of everybody.
Rows<VisitRow> Repository::ListVisits(const Filter& f, std::optional<int64_t> sales_id) {
  const auto status = NonEmpty(f.Status);
  const auto from = DateOrNil(f.DateFrom);
  const auto to = DateOrNil(f.DateTo);
  const auto type = NonEmpty(f.VisitType);
  Rows<VisitRow> out;
  out.total = pool_->QueryRow(kCountSalesVisits, sales_id, status, from, to, type).Int64(0);
  out.rows = database::ScanAll<VisitRow>(
      pool_->Query(kListSalesVisits, sales_id, status, from, to, type, Limit(f), Offset(f)));
  return out;
}

int64_t Repository::UpdateVisit(const VisitUpdate& u) {
  return pool_->Exec(kUpdateSalesVisit, u.id, u.sales_id, Time(u.check_in_time),
                     Time(u.check_out_time), u.check_in_lat, u.check_in_lng, u.check_out_lat,
                     u.check_out_lng, u.result, u.notes, u.status, u.photo_check_in,
                     u.photo_check_out, u.expected_status);
}

// An id that names no visit gives nullopt and no error, so the caller decides how to answer.
std::optional<VisitRow> Repository::VisitByID(int64_t id) {
  return database::ScanFirst<VisitRow>(pool_->Query(kGetSalesVisitByID, id));
}

}  // namespace salestracking

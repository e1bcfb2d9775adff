/*
 * Reads and writes the stock ledger in PostgreSQL: movement inserts, the per-warehouse locks
 * around stock changes, and the stock and movement lists with their totals. Shared SQL pieces are
 * macros joined at compile time, so the count, page and summary queries use the same search and
 * outlet rules. Callers' values travel as parameters, and the sort order is picked from a fixed
 * table of finished statements. Some methods run on a connection handed in by the caller and can
 * join its transaction; the others use the pool.
 */
#include <array>
#include <boost/json/parse.hpp>
#include <string>
#include <string_view>

#include "internal/auth/pgtime.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/inventory/errors.hpp"
#include "internal/inventory/ledger/repository.hpp"
#include "internal/warehouses/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/pgarray/pgarray.hpp"
#include "pkg/timeutil/timeutil.hpp"
#include "pkg/logger/caught.hpp"

namespace inventory {
namespace {

// ---- movements ----

constexpr std::string_view kCreateMovement =
    "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
    "quantity, quantity_before, quantity_after, reference_type, reference_id, notes, created_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id, created_at";

// Many movements in one statement: one array per column, unnested in step,
// so the rows go in (and take their ids) in the order given.
constexpr std::string_view kCreateMovements =
    "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
    "quantity, quantity_before, quantity_after, reference_type, reference_id, notes, created_by) "
    "SELECT * FROM unnest($1::text[], $2::bigint[], $3::bigint[], $4::text[], $5::numeric[], "
    "$6::numeric[], $7::numeric[], $8::text[], $9::bigint[], $10::text[], $11::bigint[])";

// A warehouse's stock gate: shared by every stock writer, exclusive while a
// count sheet takes its snapshot. The two-key form keeps these apart from the
// request locks; the hash folds any bigint id into the second key.
constexpr std::string_view kHoldWarehouseStockShared =
    "SELECT pg_advisory_xact_lock_shared(7566443, hashint8($1::bigint))";
// Must use the same two keys as the shared form, or the two would not block each other. If two
// warehouse ids hash alike they merely wait for one another.
constexpr std::string_view kHoldWarehouseStockExclusive =
    "SELECT pg_advisory_xact_lock(7566443, hashint8($1::bigint))";

// A sheet in progress freezes its warehouse; sheets in any other status do not.
constexpr std::string_view kWarehouseStockFrozen =
    "SELECT EXISTS (SELECT 1 FROM stock_opnames WHERE warehouse_id = $1 "
    "AND status = 'in_progress')";

// ---- stock list ----

// clang-format off
// A warehouse counts for the stock list when it is active and an active store
// names it; each stock row counts once however many stores name its warehouse.
#define OUTLET_WAREHOUSES                                                              \
  "ow AS MATERIALIZED (SELECT w.id, w.name FROM warehouses w WHERE w.is_active "       \
  "AND EXISTS (SELECT 1 FROM stores st WHERE st.warehouse_id = w.id AND st.is_active))"
// Needs the ow part ahead of it in the same WITH. Each row is raised to zero before summing, so -3
// in one outlet and 4 in another give 4, not 1. A product without a row in any outlet is missing
// here altogether.
#define OUTLET_TOTALS                                                                  \
  "agg AS (SELECT s.product_id, sum(GREATEST(s.quantity, 0)) AS quantity, "            \
  "sum(s.reserved_quantity) AS reserved_quantity "                                     \
  "FROM stocks s JOIN ow ON ow.id = s.warehouse_id GROUP BY s.product_id)"
// The same outlet rule as ow, for a single warehouse; the two must change together, or the lists
// with and without a warehouse would disagree. W is pasted into the SQL as text, so pass a
// placeholder such as "$1".
#define IS_OUTLET(W)                                                                   \
  "EXISTS (SELECT 1 FROM warehouses w WHERE w.id = " W " AND w.is_active AND EXISTS " \
  "(SELECT 1 FROM stores st WHERE st.warehouse_id = w.id AND st.is_active))"
// An empty search lets every product through. The cast to text gives the placeholder a type, which
// the comparison with '' and the joins of strings rely on. P is pasted in as text, so it too must
// be a placeholder.
#define SEARCH(P)                                                                      \
  "(" P "::text = '' OR p.code ILIKE '%' || " P "::text || '%' "                       \
  "OR p.name ILIKE '%' || " P "::text || '%')"
// Ends in a comma, so further columns have to follow it.
#define LINE_COLUMNS                                                                   \
  "p.id AS product_id, p.code AS product_code, p.name AS product_name, "               \
  "c.name AS category_name, COALESCE(u.symbol, '') AS unit_symbol, "

// The inner joins drop products without a category or unit, just as the page query does. Without
// them the total would count lines that no page shows.
constexpr std::string_view kCountStockLines =
    "SELECT count(*) FROM products p JOIN categories c ON c.id = p.category_id "
    "JOIN units u ON u.id = p.unit_id WHERE p.deleted_at IS NULL AND " SEARCH("$1");

// The left join keeps products with no outlet row, and those count as low whatever their minimum.
// The condition has to match the one in the page query, or the total and the pages drift apart.
constexpr std::string_view kCountLowStockLines =
    "WITH " OUTLET_WAREHOUSES ", " OUTLET_TOTALS
    " SELECT count(*) FROM products p JOIN categories c ON c.id = p.category_id "
    "JOIN units u ON u.id = p.unit_id LEFT JOIN agg a ON a.product_id = p.id "
    "WHERE p.deleted_at IS NULL AND " SEARCH("$1")
    " AND (a.product_id IS NULL OR a.quantity <= p.min_stock)";

constexpr std::string_view kCountStockLinesByWarehouse =
    "SELECT count(*) FROM products p JOIN categories c ON c.id = p.category_id "
    "JOIN units u ON u.id = p.unit_id WHERE p.deleted_at IS NULL AND " IS_OUTLET("$1")
    " AND " SEARCH("$2");

// The warehouse test sits in the join and not in WHERE; moved there, it would drop products that
// have no row in this warehouse, which are meant to count as low.
constexpr std::string_view kCountLowStockLinesByWarehouse =
    "SELECT count(*) FROM products p JOIN categories c ON c.id = p.category_id "
    "JOIN units u ON u.id = p.unit_id "
    "LEFT JOIN stocks s ON s.product_id = p.id AND s.warehouse_id = $1 "
    "WHERE p.deleted_at IS NULL AND " IS_OUTLET("$1") " AND " SEARCH("$2")
    " AND (s.id IS NULL OR s.quantity <= p.min_stock)";

// The page first, then the per-outlet breakdown of only the page's products.
constexpr std::string_view kListStockLinesHead =
    "WITH " OUTLET_WAREHOUSES ", " OUTLET_TOTALS
    ", page AS (SELECT * FROM (SELECT " LINE_COLUMNS
    "COALESCE(a.quantity, 0) AS quantity, p.min_stock, p.is_active, "
    "COALESCE(a.reserved_quantity, 0) AS reserved_quantity, p.purchase_price "
    "FROM products p JOIN categories c ON c.id = p.category_id JOIN units u ON u.id = p.unit_id "
    "LEFT JOIN agg a ON a.product_id = p.id WHERE p.deleted_at IS NULL AND " SEARCH("$3")
    " AND (NOT $4::boolean OR a.product_id IS NULL OR a.quantity <= p.min_stock)) l ";
// Closes the page part that the head opened, after an ORDER BY has been put between them. json_agg
// gives NULL when a product has no outlet row. Quantities are cast to text so that the JSON keeps
// the exact decimals.
constexpr std::string_view kListStockLinesMiddle =
    " LIMIT $1 OFFSET $2) "
    "SELECT page.*, (SELECT json_agg(json_build_object('warehouse_id', ow.id, "
    "'warehouse_name', ow.name, 'quantity', s.quantity::text, "
    "'reserved_quantity', s.reserved_quantity::text)) "
    "FROM stocks s JOIN ow ON ow.id = s.warehouse_id WHERE s.product_id = page.product_id)::text "
    "AS outlets_json FROM page ";

// Parameters are limit, offset, warehouse, search and the low-stock switch. The outer SELECT lets
// the sort expressions use the column names made inside, such as quantity after its COALESCE.
constexpr std::string_view kListStockLinesByWarehouseHead =
    "SELECT * FROM (SELECT " LINE_COLUMNS
    "COALESCE(s.quantity, 0) AS quantity, p.min_stock, p.is_active, "
    "COALESCE(s.reserved_quantity, 0) AS reserved_quantity, p.purchase_price "
    "FROM products p JOIN categories c ON c.id = p.category_id JOIN units u ON u.id = p.unit_id "
    "LEFT JOIN stocks s ON s.product_id = p.id AND s.warehouse_id = $3 "
    "WHERE p.deleted_at IS NULL AND " IS_OUTLET("$3") " AND " SEARCH("$4")
    " AND (NOT $5::boolean OR s.id IS NULL OR s.quantity <= p.min_stock)) l ";
constexpr std::string_view kListStockLinesByWarehouseTail = " LIMIT $1 OFFSET $2";

// There is no join to categories here, so products without one are counted although the list
// leaves them out. The outer COALESCE turns the NULL of a sum over no rows into 0.
constexpr std::string_view kStockSummary =
    "WITH " OUTLET_WAREHOUSES ", " OUTLET_TOTALS
    " SELECT count(*) AS total_products, "
    "COALESCE(sum(COALESCE(a.quantity, 0)), 0)::text AS total_qty, "
    "COALESCE(sum(COALESCE(a.quantity, 0) * p.purchase_price), 0)::text AS total_value, "
    "count(*) FILTER (WHERE a.product_id IS NULL OR a.quantity <= p.min_stock) AS low_stock "
    "FROM products p LEFT JOIN agg a ON a.product_id = p.id "
    "WHERE p.deleted_at IS NULL AND " SEARCH("$1");

// Stored quantities go in unchanged, negatives included: 3 at 1000 and -3 at 250.50 give quantity
// 0 and value 2248.5.
constexpr std::string_view kStockSummaryByWarehouse =
    "SELECT count(*) AS total_products, "
    "COALESCE(sum(COALESCE(s.quantity, 0)), 0)::text AS total_qty, "
    "COALESCE(sum(COALESCE(s.quantity, 0) * p.purchase_price), 0)::text AS total_value, "
    "count(*) FILTER (WHERE s.id IS NULL OR s.quantity <= p.min_stock) AS low_stock "
    "FROM products p LEFT JOIN stocks s ON s.product_id = p.id AND s.warehouse_id = $1 "
    "WHERE p.deleted_at IS NULL AND " IS_OUTLET("$1") " AND " SEARCH("$2");

#undef OUTLET_WAREHOUSES
#undef OUTLET_TOTALS
#undef IS_OUTLET
#undef SEARCH
#undef LINE_COLUMNS
// clang-format on

// The order clauses of the sort keys; every one ends in the same tie-breakers.
struct SortKey {
  std::string_view key;
  // Goes into the SQL as it stands, so it may only ever be fixed text, using the column names that
  // the list queries produce.
  std::string_view expr;
};
// is_low_stock compares the filled-in quantity, not the missing row: a product with no stock and a
// minimum of -1 sorts as not low (0 > -1), although the low-stock filter lets it in.
constexpr std::array<SortKey, 8> kSortKeys = {{
    {"product_name", "product_name"},
    {"product_code", "product_code"},
    {"category_name", "category_name"},
    {"quantity", "quantity"},
    {"min_stock", "min_stock"},
    {"purchase_price", "purchase_price"},
    {"value", "(quantity * purchase_price)"},
    {"is_low_stock", "(CASE WHEN quantity <= min_stock THEN 1 ELSE 0 END)"},
}};
// Ending on the product id makes the order complete, so rows with equal values keep their places
// and do not repeat or vanish between pages of unchanged data.
constexpr std::string_view kTieBreak = "product_name ASC, product_id DESC";

// "ORDER BY ..." for a sort key and direction; the key is one of the table's
// (anything else orders by name only), so the text is always one of a fixed set.
std::string OrderBy(std::string_view key, std::string_view dir) {
  std::string out = "ORDER BY ";
  for (const auto& k : kSortKeys) {
    if (k.key == key) {
      out += k.expr;
      // Only the exact word "desc" turns the order round; anything else sorts ascending.
      out += dir == "desc" ? " DESC, " : " ASC, ";
      break;
    }
  }
  out += kTieBreak;
  return out;
}

// The full statements per order, built once.
struct StockStatements {
  // Covers all outlets, and its parameters differ from those of by_warehouse: limit, offset,
  // search, low-stock switch.
  std::string all;
  std::string by_warehouse;
};
// The table is built on the first call and not changed afterwards, so the returned reference stays
// valid and can be shared between threads. It holds 17 entries: the default order plus two
// directions for each of the 8 keys.
const StockStatements& StatementsFor(std::string_view key, std::string_view dir) {
  static const auto table = [] {
    std::vector<std::pair<std::string, StockStatements>> t;
    auto add = [&](std::string_view k, std::string_view d) {
      std::string order = OrderBy(k, d);
      StockStatements s;
      // The order is needed twice: inside, to choose which rows make up the page, and outside,
      // because reading from the page part does not promise to keep its order.
      s.all = std::string(kListStockLinesHead) + order + std::string(kListStockLinesMiddle) + order;
      s.by_warehouse = std::string(kListStockLinesByWarehouseHead) + order +
                       std::string(kListStockLinesByWarehouseTail);
      t.emplace_back(std::string(k) + ":" + std::string(d), std::move(s));
    };
    add("", "asc");
    for (const auto& k : kSortKeys) {
      add(k.key, "asc");
      add(k.key, "desc");
    }
    return t;
  }();
  std::string_view d = dir == "desc" ? "desc" : "asc";
  bool known = false;
  for (const auto& k : kSortKeys) known = known || k.key == key;
  // An unknown key takes the ":asc" entry, which has only the tie-breakers, so the direction is
  // dropped with it.
  std::string wanted = known ? std::string(key) + ":" + std::string(d) : std::string(":asc");
  for (const auto& [name, s] : table) {
    if (name == wanted) return s;
  }
  return table.front().second;
}

Decimal Dec(std::string_view text) { return Decimal::Parse(text).Normalize(); }

// A line of the all-outlet list: the per-outlet breakdown comes as JSON text.
struct LineWithOutlets : StockLine {
  // NULL when the product has no stock row in any outlet.
  std::optional<std::string> outlets_json;
};
BOOST_DESCRIBE_STRUCT(LineWithOutlets, (StockLine), (outlets_json))

struct Inserted {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(Inserted, (), (id, created_at))

std::vector<StockOutletLine> OutletsFromJSON(std::string_view text) {
  std::vector<StockOutletLine> out;
  // No text means no outlet rows, and the line keeps an empty list. An entry that lacks one of the
  // keys makes at() throw.
  if (text.empty()) return out;
  auto v = boost::json::parse(text);
  if (!v.is_array()) return out;
  for (const auto& e : v.as_array()) {
    const auto& o = e.as_object();
    StockOutletLine ol;
    ol.warehouse_id = o.at("warehouse_id").to_number<int64_t>();
    ol.warehouse_name = std::string(o.at("warehouse_name").as_string());
    ol.quantity = Dec(o.at("quantity").as_string());
    ol.reserved_quantity = Dec(o.at("reserved_quantity").as_string());
    out.push_back(std::move(ol));
  }
  return out;
}

// ---- movements ----

// clang-format off
#define MOVEMENT_FILTER                                                                     \
  " FROM stock_movements m LEFT JOIN products p ON p.id = m.product_id "                   \
  "LEFT JOIN warehouses w ON w.id = m.warehouse_id "                                        \
  "WHERE ($1::bigint = 0 OR m.product_id = $1::bigint) "                                   \
  "AND ($2::bigint = 0 OR m.warehouse_id = $2::bigint) "                                   \
  "AND ($3::bigint[] IS NULL OR m.warehouse_id = ANY ($3::bigint[])) "                     \
  "AND ($4::text = '' OR m.movement_type = $4::text) "                                     \
  "AND ($5::timestamptz IS NULL OR m.created_at >= $5::timestamptz) "                      \
  "AND ($6::timestamptz IS NULL OR m.created_at < $6::timestamptz) "                       \
  "AND ($7::text = '' OR m.movement_number ILIKE '%' || $7::text || '%' "                   \
  "OR m.notes ILIKE '%' || $7::text || '%' OR p.name ILIKE '%' || $7::text || '%' "        \
  "OR p.code ILIKE '%' || $7::text || '%' OR m.reference_type ILIKE '%' || $7::text || '%' " \
  "OR m.reference_id::text = $7::text)"

constexpr std::string_view kCountMovements = "SELECT count(*)" MOVEMENT_FILTER;

// Uses the filter's $1 to $7 and adds $8 and $9 for the page. The order is by id, not by
// created_at. The left joins and COALESCE keep movements whose product or warehouse row is gone,
// with empty names.
constexpr std::string_view kListMovements =
    "SELECT m.id, m.movement_number, m.product_id, m.warehouse_id, m.movement_type, m.quantity, "
    "m.quantity_before, m.quantity_after, m.reference_type, m.reference_id, m.notes, "
    "m.created_by, m.created_at, COALESCE(p.name, '') AS product_name, "
    "COALESCE(p.code, '') AS product_code, COALESCE(w.name, '') AS warehouse_name" MOVEMENT_FILTER " ORDER BY m.id DESC LIMIT $8 OFFSET $9";

// Splits each change by its sign: 10 to 6 adds 0 to in and 4 to out. The sums use before and
// after, since the quantity column alone does not tell the direction.
constexpr std::string_view kMovementSummary =
    "SELECT COALESCE(sum(GREATEST(m.quantity_after - m.quantity_before, 0)), 0)::text AS total_in, "
    "COALESCE(sum(GREATEST(m.quantity_before - m.quantity_after, 0)), 0)::text AS total_out, "
    "count(*) AS total" MOVEMENT_FILTER;

#undef MOVEMENT_FILTER
// clang-format on

// A day filter as an instant: the first day's start in Asia/Jakarta, or the
// start of the day after the last day. None for an empty or unreadable text.
database::Param DayBound(const std::string& text, bool after) {
  auto day = timeutil::BusinessClock::ParseDate(text);
  // A NULL parameter switches off that end of the range in the filter.
  if (!day) return database::Param{};
  static const timeutil::BusinessClock jakarta = timeutil::JakartaClock();
  date::sys_days d{*day};
  // The upper end is the start of the next day and is compared with "<", so the whole last day is
  // included: 2024-03-01 becomes midnight of the 2nd in Jakarta, 17:00 UTC on the 1st.
  if (after) d += date::days{1};
  return database::ToParam(auth::PgTimeParam(jakarta.StartOfDay(date::year_month_day{d})));
}

// The order must follow $1 to $7 of the shared movement filter. Room is reserved for nine because
// the list query appends its limit and offset.
std::vector<database::Param> MovementArgs(const MovementFilter& f) {
  std::vector<database::Param> args;
  args.reserve(9);
  args.push_back(database::ToParam(f.product_id));
  args.push_back(database::ToParam(f.warehouse_id));
  // Absent and empty differ: no list becomes NULL, which lifts the restriction, while an empty
  // list becomes an empty array that matches no warehouse.
  args.push_back(f.warehouse_ids ? database::ToParam(auth::BigintArrayParam(*f.warehouse_ids))
                                 : database::Param{});
  args.push_back(database::ToParam(f.type));
  args.push_back(DayBound(f.date_from, false));
  args.push_back(DayBound(f.date_to, true));
  args.push_back(database::ToParam(f.search));
  return args;
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::unique_ptr<database::Tx> Repository::Begin() { return pool_->Begin(); }

// Runs on the caller's connection, so the movement commits or rolls back with the caller's other
// changes. The id and time set by the database are written back into m.
void Repository::CreateMovement(database::DBTX& db, Movement& m) {
  auto row = db.QueryRow(kCreateMovement, m.movement_number, m.product_id, m.warehouse_id,
                         m.movement_type, m.quantity, m.quantity_before, m.quantity_after,
                         m.reference_type, m.reference_id, m.notes, m.created_by);
  const auto made = database::Scan<Inserted>(row);
  m.id = made.id;
  m.created_at = made.created_at;
}

namespace {

// Turns one field of every movement into the text of a PostgreSQL array. Each movement adds
// exactly one element, absent values too, so that position n means the same movement in every
// column.
template <class F>
std::string ArrayOf(const std::vector<Movement>& ms, F field) {
  pgarray::Literal out;
  for (const Movement& m : ms) out.Add(field(m));
  return out.Text();
}

std::optional<std::string> Text(const std::optional<int64_t>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

}  // namespace

// The arrays must stand in the order of $1 to $11, which is also the column order of the INSERT.
// The movements are read-only here and the statement returns no rows, so the caller's objects do
// not get their ids, unlike with CreateMovement.
database::Statement CreateMovementsStatement(const std::vector<Movement>& ms) {
  using Opt = std::optional<std::string>;
  return database::Statement(
      kCreateMovements, ArrayOf(ms, [](const Movement& m) -> Opt { return m.movement_number; }),
      ArrayOf(ms, [](const Movement& m) -> Opt { return std::to_string(m.product_id); }),
      ArrayOf(ms, [](const Movement& m) -> Opt { return std::to_string(m.warehouse_id); }),
      ArrayOf(ms, [](const Movement& m) -> Opt { return m.movement_type; }),
      ArrayOf(ms, [](const Movement& m) -> Opt { return m.quantity.String(); }),
      ArrayOf(ms, [](const Movement& m) -> Opt { return m.quantity_before.String(); }),
      ArrayOf(ms, [](const Movement& m) -> Opt { return m.quantity_after.String(); }),
      ArrayOf(ms, [](const Movement& m) { return m.reference_type; }),
      ArrayOf(ms, [](const Movement& m) { return Text(m.reference_id); }),
      ArrayOf(ms, [](const Movement& m) { return m.notes; }),
      ArrayOf(ms, [](const Movement& m) { return Text(m.created_by); }));
}

// Waits until the lock is granted; the result row has no use. The lock lasts until the transaction
// ends, so db must be inside one: on its own, the statement would give the lock up as soon as it
// finished.
void Repository::HoldWarehouseStock(database::DBTX& db, int64_t warehouse_id, bool exclusive) {
  db.Query(exclusive ? kHoldWarehouseStockExclusive : kHoldWarehouseStockShared, warehouse_id);
}

// The answer holds only for the moment of the query. Take the warehouse's shared lock first, in
// the same transaction, so that no holder of the exclusive lock can be at work between this check
// and the stock change.
bool Repository::WarehouseStockFrozen(database::DBTX& db, int64_t warehouse_id) {
  return db.QueryRow(kWarehouseStockFrozen, warehouse_id).Bool(0);
}

std::vector<int64_t> Repository::WarehousesForStores(const std::vector<int64_t>& store_ids,
                                                     database::DBTX* db) {
  // No stores means no warehouses, settled without a query. With stores given, a null db means the
  // pool is used.
  if (store_ids.empty()) return {};
  return auth::WarehousesForStores(db ? *db : *pool_, store_ids);
}

ListResult<StockLine> Repository::ListStock(const StockFilter& f) { return ListStockOn(*pool_, f); }

// Counts first, then fetches one page. The two are separate statements, so unless the caller's
// transaction holds a single snapshot, a change in between can make the total differ from the
// rows.
ListResult<StockLine> Repository::ListStockOn(database::DBTX& db, const StockFilter& f) {
  ListResult<StockLine> out;
  const int64_t offset = paging::Offset(f.page, f.per_page);
  const StockStatements& st = StatementsFor(f.sort_by, f.sort_dir);
  // Any warehouse below 1 stands for all outlets together.
  if (f.warehouse < 1) {
    out.total =
        db.QueryRow(f.low_stock ? kCountLowStockLines : kCountStockLines, f.search).Int64(0);
    auto rows = database::ScanAll<LineWithOutlets>(
        db.Query(st.all, f.per_page, offset, f.search, f.low_stock));
    out.items.reserve(rows.size());
    for (auto& row : rows) {
      row.outlets = OutletsFromJSON(row.outlets_json.value_or(""));
      // Only the StockLine part of the row is moved into the result; the raw JSON text is left
      // behind, so it must have been parsed before this.
      out.items.push_back(std::move(row));
    }
    return out;
  }
  out.total =
      db.QueryRow(f.low_stock ? kCountLowStockLinesByWarehouse : kCountStockLinesByWarehouse,
                  f.warehouse, f.search)
          .Int64(0);
  out.items = database::ScanAll<StockLine>(
      db.Query(st.by_warehouse, f.per_page, offset, f.warehouse, f.search, f.low_stock));
  std::string name;
  // The name is the same for every line, so it is read once, and not at all for an empty page.
  if (!out.items.empty()) {
    // A warehouse that cannot be read leaves its outlet line without a name.
    try {
      if (auto w = warehouses::GetWarehouseByID(db, f.warehouse)) name = w->name;
    } catch (const std::exception& e) {
      logger::WarnCaught("stock_list_warehouse_name_unread", e);
    }
  }
  for (auto& l : out.items) {
    // Every line gets its one outlet entry, even where there is no stock row; the quantities are
    // then the zeros from the query.
    l.outlets.push_back(StockOutletLine{f.warehouse, name, l.quantity, l.reserved_quantity});
  }
  return out;
}

// Only the warehouse and the search count here. Page and low-stock switch are ignored, so the
// summary stays the same while a user pages through the list or narrows it to low stock.
StockSummaryValues Repository::StockSummary(const StockFilter& f) {
  return database::Scan<StockSummaryValues>(
      f.warehouse < 1 ? pool_->QueryRow(kStockSummary, f.search)
                      : pool_->QueryRow(kStockSummaryByWarehouse, f.warehouse, f.search));
}

ListResult<Movement> Repository::ListMovements(const MovementFilter& f) {
  auto args = MovementArgs(f);
  ListResult<Movement> out;
  // The count has to run before the next two lines: it takes exactly the seven filter parameters,
  // and the same vector then grows by limit and offset for the list.
  out.total = pool_->QueryRow(kCountMovements, args).Int64(0);
  args.push_back(database::ToParam(f.per_page));
  args.push_back(database::ToParam(paging::Offset(f.page, f.per_page)));
  out.items = database::ScanAll<Movement>(pool_->Query(kListMovements, args));
  // The direction is worked out here and not read from the movement type, so a count that raised
  // the stock shows as in and one that lowered it as out. No change shows as in.
  for (auto& m : out.items) m.direction = m.quantity_after < m.quantity_before ? "out" : "in";
  return out;
}

// Uses the same arguments as the list without the paging, so the totals cover every matching
// movement. With no match the sums are 0, not NULL.
MovementSummary Repository::MovementSummaryOf(const MovementFilter& f) {
  return database::Scan<MovementSummary>(pool_->QueryRow(kMovementSummary, MovementArgs(f)));
}

}  // namespace inventory

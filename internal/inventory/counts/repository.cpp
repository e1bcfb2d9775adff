/*
 * Holds the SQL for counting sheets and their lines and maps the rows to the model types. Methods
 * that take a DBTX run on the caller's connection, so the service can join them in one transaction
 * opened with Begin; the others read straight from the pool. Single-sheet reads and status updates
 * turn an absent row into ErrNotFound, while the count update answers its number of rows and
 * leaves that decision to the caller.
 */
#include <array>
#include <string>
#include <string_view>

#include "internal/inventory/counts/store.hpp"
#include "internal/inventory/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace inventory {
namespace {

constexpr std::string_view kCreateOpname =
    "INSERT INTO stock_opnames (opname_number, warehouse_id, opname_date, status, notes, "
    "created_by) VALUES ($1, $2, $3::date, $4, $5, $6) RETURNING id";

constexpr std::string_view kCreateOpnameItem =
    "INSERT INTO stock_opname_items (stock_opname_id, product_id, system_quantity, "
    "physical_quantity, notes) VALUES ($1, $2, $3::numeric, $4::numeric, $5) RETURNING id";

// A macro rather than a constant, because the queries below are joined from string literals at
// compile time. The plain and the locking read share it, so both fill the same members.
#define OPNAME_COLUMNS \
  "id, opname_number, warehouse_id, opname_date::text, status, notes, created_by, approved_by"

constexpr std::string_view kGetOpnameByID =
    "SELECT " OPNAME_COLUMNS " FROM stock_opnames WHERE id = $1";

// The row lock lasts until the surrounding transaction ends, so this belongs on a transaction and
// not on the pool.
constexpr std::string_view kLockOpnameByID =
    "SELECT " OPNAME_COLUMNS " FROM stock_opnames WHERE id = $1 FOR UPDATE";

// Ordering by line id keeps the lines in the order in which they were inserted.
constexpr std::string_view kListOpnameItems =
    "SELECT i.id, i.stock_opname_id, i.product_id, i.system_quantity::text, "
    "i.physical_quantity::text, i.notes, p.code AS product_code, p.name AS product_name, "
    "COALESCE(u.symbol, '') AS unit_symbol "
    "FROM stock_opname_items i JOIN products p ON p.id = i.product_id "
    "JOIN units u ON u.id = p.unit_id WHERE i.stock_opname_id = $1 ORDER BY i.id";

// Quantity and notes are both overwritten from the entry; nothing of an earlier count is merged
// in. The line is found by sheet and product, not by its own id.
constexpr std::string_view kSetOpnameItemPhysical =
    "UPDATE stock_opname_items SET physical_quantity = $3::numeric, notes = $4 "
    "WHERE stock_opname_id = $1 AND product_id = $2";

// A null approver keeps the one already stored.
constexpr std::string_view kUpdateOpnameStatus =
    "UPDATE stock_opnames SET status = $2, approved_by = COALESCE($3, approved_by) WHERE id = $1";

// An empty status or a warehouse id below 1 switches that condition off. The count and the list
// share this text so that the total matches the filter of the rows; both must therefore bind
// status as $1 and warehouse as $2, and name the table o.
#define OPNAME_FILTER \
  " WHERE ($1::text = '' OR o.status = $1) AND ($2::bigint < 1 OR o.warehouse_id = $2)"

constexpr std::string_view kCountOpnames = "SELECT count(*) FROM stock_opnames o" OPNAME_FILTER;

// The left join keeps a sheet in the list even when its warehouse row is not found; the name is
// then empty. Newest ids come first.
constexpr std::string_view kListOpnames =
    "SELECT o.id, o.opname_number, o.warehouse_id, o.opname_date::text, o.status, o.notes, "
    "o.created_by, o.approved_by, COALESCE(w.name, '') AS warehouse_name, "
    "(SELECT count(*) FROM stock_opname_items i WHERE i.stock_opname_id = o.id) AS item_count "
    "FROM stock_opnames o LEFT JOIN warehouses w ON w.id = o.warehouse_id" OPNAME_FILTER
    " ORDER BY o.id DESC LIMIT $3 OFFSET $4";

constexpr std::string_view kPurchasePrice =
    "SELECT purchase_price::text FROM products WHERE id = $1";

#undef OPNAME_COLUMNS
#undef OPNAME_FILTER

// A sheet of the list, with its warehouse's name and its line count.
struct ListedOpname : Opname {};
BOOST_DESCRIBE_STRUCT(ListedOpname, (Opname), ())
constexpr auto ComputedMembers(const ListedOpname*) {
  // Shorter than the list for Opname: warehouse_name and item_count are real columns of the list
  // query, so here they have to be read from the row.
  return std::array<std::string_view, 2>{"deleted_at", "items"};
}

Opname OneOpname(database::DBTX& db, std::string_view sql, int64_t id) {
  auto o = database::ScanFirst<Opname>(db.Query(sql, id));
  if (!o) throw errors::Error(ErrNotFound);
  return *o;
}

std::vector<OpnameItem> Items(database::DBTX& db, int64_t opname_id) {
  return database::ScanAll<OpnameItem>(db.Query(kListOpnameItems, opname_id));
}

// The date text when it names a real day, else null (refused by NOT NULL).
database::Param DateParam(const std::string& text) {
  // An invalid date such as "2026-02-30" is bound as null, so the database refuses the insert.
  if (!timeutil::BusinessClock::ParseDate(text)) return database::Param{};
  return database::ToParam(text);
}

}  // namespace

OpnameRepository::OpnameRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

std::unique_ptr<database::Tx> OpnameRepository::Begin() { return pool_->Begin(); }

// The parameters follow the order of the columns in the statement. Answers the new id, which the
// lines need as their stock_opname_id.
int64_t OpnameRepository::CreateOpnameOn(database::DBTX& db, const Opname& o) {
  return db
      .QueryRow(kCreateOpname,
                {database::ToParam(o.opname_number), database::ToParam(o.warehouse_id),
                 DateParam(o.opname_date), database::ToParam(o.status),
                 database::ToParam(o.notes), database::ToParam(o.created_by)})
      .Int64(0);
}

int64_t OpnameRepository::CreateOpnameItemOn(database::DBTX& db, const OpnameItem& i) {
  return db
      .QueryRow(kCreateOpnameItem, i.stock_opname_id, i.product_id, i.system_quantity,
                i.physical_quantity, i.notes)
      .Int64(0);
}

Opname OpnameRepository::OpnameByID(int64_t id) { return OneOpname(*pool_, kGetOpnameByID, id); }

Opname OpnameRepository::LockOpnameByID(database::DBTX& db, int64_t id) {
  return OneOpname(db, kLockOpnameByID, id);
}

std::vector<OpnameItem> OpnameRepository::OpnameItems(int64_t opname_id) {
  return Items(*pool_, opname_id);
}

std::vector<OpnameItem> OpnameRepository::OpnameItemsOn(database::DBTX& db, int64_t opname_id) {
  return Items(db, opname_id);
}

// Answers the number of rows changed; 0 means the sheet has no line for that product.
int64_t OpnameRepository::SetOpnameItemPhysicalOn(database::DBTX& db, int64_t opname_id,
                                                  const OpnameItemInput& in) {
  return db.Exec(kSetOpnameItemPhysical, opname_id, in.product_id, in.physical_quantity,
                 in.notes);
}

void OpnameRepository::UpdateOpnameStatusOn(database::DBTX& db, int64_t id,
                                            std::string_view status,
                                            std::optional<int64_t> approved_by) {
  // No row changed means there is no sheet with this id.
  if (db.Exec(kUpdateOpnameStatus, id, status, approved_by) == 0) {
    throw errors::Error(ErrNotFound);
  }
}

ListResult<Opname> OpnameRepository::ListOpnames(const OpnameFilter& f) {
  ListResult<Opname> out;
  out.page = f.page;
  out.per_page = f.per_page;
  out.total = pool_->QueryRow(kCountOpnames, f.status, f.warehouse_id).Int64(0);
  // Read as ListedOpname so that the two extra columns are filled; each row is then moved into the
  // result as a plain Opname.
  auto rows = database::ScanAll<ListedOpname>(pool_->Query(
      kListOpnames, f.status, f.warehouse_id, f.per_page, paging::Offset(f.page, f.per_page)));
  out.items.reserve(rows.size());
  for (auto& o : rows) {
    if (o.item_count == 0) o.item_count.reset();  // a sheet without lines shows no count
    out.items.push_back(std::move(o));
  }
  return out;
}

// Looks up one product at a time, so a repeated id costs another query but still gives one entry.
// Each requested id gets an entry.
std::map<int64_t, Decimal> OpnameRepository::PurchasePricesOn(
    database::DBTX& db, const std::vector<int64_t>& product_ids) {
  std::map<int64_t, Decimal> out;
  for (int64_t id : product_ids) {
    auto res = db.Query(kPurchasePrice, id);
    // An unknown product or a null price counts as zero, so its change adds nothing to the
    // adjustment amount.
    out[id] = res.Rows() == 0 || res.IsNull(0, 0) ? Decimal() : Decimal::Parse(res.Text(0, 0));
  }
  return out;
}

}  // namespace inventory

/*
 * Changes stock in three steps on the caller's transaction: Lock sorts the keys, creates missing
 * rows if asked and reads them FOR UPDATE; the rules change those rows in memory; Save writes the
 * quantities back by row id. The rules never touch the database, so a change that is not saved is
 * lost. Save writes absolute values and not differences, so the rows must stay locked from the
 * read to the write, or a concurrent change would be overwritten. Among the rules, Require alone
 * decides on a refusal, before its callers change the row.
 */
#include "internal/inventory/stockrows/stockrows.hpp"

#include <algorithm>
#include <string>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace inventory::stockrows {
namespace {

// Only the keys without a row reach the insert, so an existing row costs no
// id from the sequence; the order of the insert is the lock order.
constexpr std::string_view kCreateRows =
    "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity, last_updated_at) "
    "SELECT k.product_id, k.warehouse_id, 0, 0, now() "
    "FROM unnest($1::bigint[], $2::bigint[]) AS k(product_id, warehouse_id) "
    "WHERE NOT EXISTS (SELECT 1 FROM stocks s WHERE s.product_id = k.product_id "
    "AND s.warehouse_id = k.warehouse_id) "
    "AND (NOT $3::boolean OR EXISTS (SELECT 1 FROM products p WHERE p.id = k.product_id)) "
    "ORDER BY k.product_id, k.warehouse_id "
    "ON CONFLICT (product_id, warehouse_id) DO NOTHING";

// The locks are taken in the order the rows come out of the sort.
constexpr std::string_view kLockRows =
    "SELECT s.id, s.product_id, s.warehouse_id, s.quantity, s.reserved_quantity, s.created_at, "
    "s.updated_at FROM stocks s "
    "JOIN unnest($1::bigint[], $2::bigint[]) AS k(product_id, warehouse_id) "
    "ON s.product_id = k.product_id AND s.warehouse_id = k.warehouse_id "
    "ORDER BY s.product_id, s.warehouse_id FOR UPDATE OF s";

constexpr std::string_view kSaveRows =
    "UPDATE stocks s SET quantity = v.quantity, reserved_quantity = v.reserved_quantity, "
    "last_updated_at = now(), updated_at = now() "
    "FROM unnest($1::bigint[], $2::numeric[], $3::numeric[]) "
    "AS v(id, quantity, reserved_quantity) WHERE s.id = v.id";

// Gives the one order in which rows are created and locked. Duplicates have to go, as a key given
// twice would match its row twice in the lock's join and return it twice.
void SortUnique(std::vector<Key>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

struct KeyArrays {
  std::string products;
  std::string warehouses;
};
// Both arrays are filled in the same key order, because unnest pairs them by position: the first
// product goes with the first warehouse.
KeyArrays Arrays(const std::vector<Key>& keys) {
  std::vector<int64_t> products;
  std::vector<int64_t> warehouses;
  products.reserve(keys.size());
  warehouses.reserve(keys.size());
  for (const Key& k : keys) {
    products.push_back(k.product_id);
    warehouses.push_back(k.warehouse_id);
  }
  return {pgarray::Bigints(products), pgarray::Bigints(warehouses)};
}

database::Statement CreateStatement(const KeyArrays& a, Missing missing) {
  return database::Statement(kCreateRows, a.products, a.warehouses,
                             missing == Missing::kCreateKnown);
}

}  // namespace

// ---- the rules ----

void Require(const Row& row, const Decimal& quantity, Draws from, const Policy& policy) {
  // With negative stock allowed the row is not even looked at, so a permissive policy never
  // reaches the missing kind below.
  if (policy.AllowsNegative()) return;
  const Decimal held =
      from == Draws::kAvailable ? row.quantity - row.reserved_quantity : row.quantity;
  // Holding exactly the asked quantity is enough: 10 on hand less 4 reserved covers 6 but not 7.
  if (!(held < quantity)) return;
  if (policy.ShortStock() == nullptr) throw errors::Text("stock insufficient");
  throw errors::Error(*policy.ShortStock());
}

Move Take(Row& row, const Decimal& quantity, const Policy& policy) {
  Require(row, quantity, Draws::kAvailable, policy);
  return Adjust(row, -quantity);
}

// Only the reservation grows; on hand stays, so the available quantity falls by the same amount.
void Reserve(Row& row, const Decimal& quantity, const Policy& policy) {
  Require(row, quantity, Draws::kAvailable, policy);
  row.reserved_quantity = row.reserved_quantity + quantity;
}

void Release(Row& row, const Decimal& quantity) {
  row.reserved_quantity = row.reserved_quantity - quantity;
  // Releasing 5 from a reservation of 3 gives zero and not -2, which would raise the available
  // quantity above what is on hand.
  if (row.reserved_quantity.IsNegative()) row.reserved_quantity = Decimal();
}

Move Restock(Row& row, const Decimal& quantity) { return Adjust(row, quantity); }

Move ShipReserved(Row& row, const Decimal& quantity, const Policy& policy) {
  // Checked before either quantity changes, so a refusal leaves the row whole.
  Require(row, quantity, Draws::kOnHand, policy);
  const Move move = Adjust(row, -quantity);
  Release(row, quantity);
  return move;
}

Move Adjust(Row& row, const Decimal& change) {
  const Decimal before = row.quantity;
  row.quantity = row.quantity + change;
  return {before, row.quantity};
}

// ---- the rows in the database ----

void Create(database::DBTX& db, std::vector<Key> keys, Missing missing) {
  SortUnique(keys);
  if (keys.empty() || missing == Missing::kLeave) return;
  const database::Statement create = CreateStatement(Arrays(keys), missing);
  db.Run(create.sql, create.params);
}

std::vector<Row> Lock(database::DBTX& db, std::vector<Key> keys, Missing missing) {
  SortUnique(keys);
  if (keys.empty()) return {};
  // Refused once the transaction has drawn a number: rows are locked first.
  database::EnterLock(db);
  const KeyArrays arrays = Arrays(keys);
  database::Statement lock(kLockRows, arrays.products, arrays.warehouses);
  // With nothing to create, the lock is a single statement; keys without a row drop out of its
  // join.
  if (missing == Missing::kLeave) return database::ScanAll<Row>(db.Run(lock.sql, lock.params));
  // The insert must come before the lock and stay a statement of its own: at read committed the
  // lock then sees the rows just created, and those of another transaction that the insert waited
  // for.
  const database::Statement both[] = {CreateStatement(arrays, missing), std::move(lock)};
  std::vector<database::Result> results = db.RunPipeline(both);
  // The last result is the lock's; the insert before it returns no rows.
  return database::ScanAll<Row>(results.back());
}

Rows Lock(database::DBTX& db, int64_t warehouse_id, std::span<const int64_t> product_ids,
          Missing missing) {
  std::vector<Key> keys;
  keys.reserve(product_ids.size());
  for (int64_t id : product_ids) keys.push_back({id, warehouse_id});
  Rows out;
  // All keys share one warehouse, so the product id alone identifies a row.
  for (const Row& row : Lock(db, std::move(keys), missing)) out.emplace(row.product_id, row);
  return out;
}

void Save(database::DBTX& db, std::span<const Row> rows, const errors::Kind& not_found) {
  if (rows.empty()) return;
  pgarray::Literal ids, quantities, reserved;
  for (const Row& r : rows) {
    ids.Add(std::to_string(r.id));
    quantities.Add(r.quantity.String());
    reserved.Add(r.reserved_quantity.String());
  }
  // The counts also differ when one id is given twice, as the update touches that row once. Rows
  // that did match are already written by then, so the caller has to roll back after this error.
  if (db.Exec(kSaveRows, ids.Text(), quantities.Text(), reserved.Text()) !=
      static_cast<int64_t>(rows.size())) {
    throw errors::Error(not_found);
  }
}

void Save(database::DBTX& db, const Rows& rows, const errors::Kind& not_found) {
  std::vector<Row> all;
  all.reserve(rows.size());
  for (const auto& [product_id, row] : rows) all.push_back(row);
  Save(db, all, not_found);
}

}  // namespace inventory::stockrows

#pragma once
// The one owner of `stocks` rows: every feature that changes stock (sales,
// the till, the storefront, returns, shipments, goods receipts, transfers,
// counts and the ledger) locks, changes and saves its rows here, and nowhere
// else is a row of `stocks` written.
//
// A write locks every row it will change in one call (after its documents,
// before its invoices and payments and before any number draw): missing rows
// are created first, then all are locked by one statement in ascending
// product id (then warehouse id). The rules below are pure functions on the
// locked rows in memory; Save writes them back in one statement.
#include <boost/describe/class.hpp>
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace inventory::stockrows {

using decimal::Decimal;

// One product's row in one warehouse. Available is quantity - reserved_quantity.
struct Row {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  Decimal quantity;
  Decimal reserved_quantity;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Row, (),
                      (id, product_id, warehouse_id, quantity, reserved_quantity, created_at,
                       updated_at))

// One warehouse's locked rows, by product id.
using Rows = std::map<int64_t, Row>;

struct Key {
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  // The lock order: product id, then warehouse id.
  auto operator<=>(const Key&) const = default;
};

// On hand before and after a change, for the caller's movement.
struct Move {
  Decimal before;
  Decimal after;
};

// ---- the rules ----

// What a decrease draws on: the available quantity (a sale, a reservation,
// goods leaving the warehouse), or the quantity on hand (goods already
// reserved for the order that ships them, a correction).
enum class Draws { kAvailable, kOnHand };

// The negative-stock policy. With negative stock allowed nothing is refused;
// otherwise a decrease beyond what it draws on is refused with the caller's
// own error, so each feature keeps its answer.
class Policy {
 public:
  constexpr Policy(bool allow_negative, const errors::Kind& short_stock)
      : allow_negative_(allow_negative), short_stock_(&short_stock) {}
  // Never refuses (a deduction that must happen, a restock).
  static constexpr Policy Permissive() { return Policy(); }
  // The same refusal whatever the switch says (a manual stock-out, a
  // transfer's dispatch).
  constexpr Policy Strict() const {
    Policy p = *this;
    p.allow_negative_ = false;
    return p;
  }
  constexpr bool AllowsNegative() const { return allow_negative_; }
  const errors::Kind* ShortStock() const { return short_stock_; }

 private:
  constexpr Policy() = default;
  bool allow_negative_ = true;
  const errors::Kind* short_stock_ = nullptr;
};

// Refuses unless the policy allows negative stock or the row holds
// `quantity` of what the decrease draws on.
void Require(const Row& row, const Decimal& quantity, Draws from, const Policy& policy);
// A sale: off the quantity on hand, drawn on the available quantity.
Move Take(Row& row, const Decimal& quantity, const Policy& policy);
// Onto the reservation, drawn on the available quantity.
void Reserve(Row& row, const Decimal& quantity, const Policy& policy);
// Off the reservation, floored at zero; never refuses.
void Release(Row& row, const Decimal& quantity);
// Back on hand; never refuses.
Move Restock(Row& row, const Decimal& quantity);
// Goods reserved for an order leave: off the quantity on hand (drawn on it,
// not on the available quantity, which the reservation already holds) and
// off the reservation, floored at zero.
Move ShipReserved(Row& row, const Decimal& quantity, const Policy& policy);
// A signed change of the quantity on hand, checked by the caller (Require).
Move Adjust(Row& row, const Decimal& change);

// ---- the rows in the database ----

// What becomes of a key without a row.
enum class Missing {
  kLeave,          // it stays without one, absent from the answer
  kCreateKnown,    // a row at zero for a product that exists; an unknown product stays absent
  kCreate,         // a row at zero; an unknown product fails on the foreign key
};

// Creates the missing rows of the keys at zero, in ascending key order, so
// that two writers creating the same rows never wait on each other in a
// cycle; a row another transaction is creating is waited for and left to it.
// The new rows go away if the caller rolls back.
void Create(database::DBTX& db, std::vector<Key> keys, Missing missing);
// Creates the missing rows (as `missing` says), then locks every key's row
// FOR UPDATE with one statement, in ascending key order, sent in the same
// round trip. The rows in that order; a key without a row is left out.
std::vector<Row> Lock(database::DBTX& db, std::vector<Key> keys, Missing missing);
// The same for one warehouse's products, by product id.
Rows Lock(database::DBTX& db, int64_t warehouse_id, std::span<const int64_t> product_ids,
          Missing missing = Missing::kCreateKnown);

// Writes the rows' quantities back in one statement and stamps them;
// `not_found` when a row did not change.
void Save(database::DBTX& db, std::span<const Row> rows, const errors::Kind& not_found);
void Save(database::DBTX& db, const Rows& rows, const errors::Kind& not_found);

}  // namespace inventory::stockrows

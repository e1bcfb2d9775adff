#include "internal/inventory/ledger/service.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "internal/auth/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/jsonx/describe.hpp"

namespace inventory {
namespace {

constexpr std::string_view kMovementCounter = "sm";
constexpr int32_t kQuantityPlaces = 4;

constexpr std::string_view kStockIn = "stock_in";
constexpr std::string_view kStockOut = "stock_out";
constexpr std::string_view kTransferOut = "transfer_out";
constexpr std::string_view kOpname = "opname";

std::optional<int64_t> MovementActor(const Context& ctx) {
  if (!ctx.user) return std::nullopt;
  return ctx.user->id;
}

void ValidateManual(int64_t product_id, int64_t warehouse_id, const Decimal& quantity) {
  if (product_id == 0) throw errors::Text("product is required");
  if (warehouse_id == 0) throw errors::Text("warehouse is required");
  // Judged as stored: a quantity the column rounds to 0 moves nothing.
  if (!quantity.Round(kQuantityPlaces).IsPositive()) {
    throw errors::Text("quantity must be greater than 0");
  }
}

// A movement as written, rounded to four places and stamped with the acting
// user; the caller numbers it.
Movement NewMovement(const Context& ctx, int64_t product_id, int64_t warehouse_id,
                     const Decimal& before, const Decimal& after, const Decimal& quantity,
                     const std::string& movement_type,
                     const std::optional<std::string>& reference_type,
                     const std::optional<int64_t>& reference_id,
                     const std::optional<std::string>& notes) {
  Movement m;
  m.product_id = product_id;
  m.warehouse_id = warehouse_id;
  m.movement_type = movement_type;
  m.quantity = quantity.Round(kQuantityPlaces);
  m.quantity_before = before.Round(kQuantityPlaces);
  m.quantity_after = after.Round(kQuantityPlaces);
  m.reference_type = reference_type;
  m.reference_id = reference_id;
  m.notes = notes;
  m.created_by = MovementActor(ctx);
  return m;
}

}  // namespace

Service::Service(std::shared_ptr<Store> store, SeqBlock seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

Service& Service::WithAllowNegativeStock(bool allow) {
  allow_negative_ = allow;
  return *this;
}

// ---- store scope ----

OutletWarehouses Service::OutletWarehousesOf(const Context& ctx, database::DBTX* db) const {
  OutletWarehouses out;
  if (!ctx.store_ids) return out;
  out.restricted = true;
  out.ids = store_->WarehousesForStores(*ctx.store_ids, db);
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  return out;
}

void Service::GuardWarehouses(const Context& ctx, std::initializer_list<int64_t> ids,
                              database::DBTX* db) const {
  OutletWarehouses ow = OutletWarehousesOf(ctx, db);
  if (!ow.restricted) return;
  for (int64_t id : ids) {
    if (id == 0) continue;
    if (!std::binary_search(ow.ids.begin(), ow.ids.end(), id)) {
      throw errors::Error(ErrWarehouseOutsideOutlet);
    }
  }
}

void Service::GuardTransferWarehouses(const Context& ctx, int64_t source,
                                      int64_t destination) const {
  OutletWarehouses ow = OutletWarehousesOf(ctx);
  if (!ow.restricted) return;
  if (std::binary_search(ow.ids.begin(), ow.ids.end(), source) ||
      std::binary_search(ow.ids.begin(), ow.ids.end(), destination)) {
    return;
  }
  throw errors::Error(ErrWarehouseOutsideOutlet);
}

bool Service::CanSeeCost(const Context& ctx) {
  return ctx.user && ctx.user->Can("inventory.cost.view");
}

// ---- movements ----

Service::MovementNumbers Service::DrawMovementNumbers(database::DBTX& tx, size_t count) const {
  MovementNumbers n{clock_.Today()};
  try {
    n.first = seq_(kMovementCounter, n.day, static_cast<int64_t>(count), &tx);
  } catch (const std::exception& e) {
    throw errors::Wrap("movement code sequence", e);
  }
  return n;
}

Movement Service::CreateMovementWith(const Context& ctx, database::DBTX& tx, int64_t product_id,
                                     int64_t warehouse_id, const Decimal& before,
                                     const Decimal& after, const Decimal& quantity,
                                     const std::string& movement_type,
                                     const std::optional<std::string>& reference_type,
                                     const std::optional<int64_t>& reference_id,
                                     const std::optional<std::string>& notes) const {
  const MovementNumbers n = DrawMovementNumbers(tx, 1);
  Movement m = NewMovement(ctx, product_id, warehouse_id, before, after, quantity, movement_type,
                           reference_type, reference_id, notes);
  m.movement_number = MovementNumber(n.day, n.first);
  store_->CreateMovement(tx, m);
  return m;
}

void Service::MovementInTx(database::DBTX& tx, Movement& m) const { store_->CreateMovement(tx, m); }


// ---- the stock writer ----

void Service::HoldUnfrozen(database::DBTX& tx, int64_t warehouse_id, bool test_freeze) const {
  store_->HoldWarehouseStock(tx, warehouse_id, false);
  if (test_freeze && store_->WarehouseStockFrozen(tx, warehouse_id)) {
    throw errors::Error(ErrStockFrozen);
  }
}

stockrows::Policy Service::StockPolicy() const {
  return stockrows::Policy(allow_negative_, ErrStockInsufficient);
}

Movement Service::CheckChange(const Context& ctx, const StockChange& c,
                              const StockRow& row) const {
  // A dispatch draws on what is free of reservations whatever the switch
  // says; goods leaving draw on it too, and any other decrease (a count, a
  // correction) only on what is on hand.
  const stockrows::Policy policy = c.only_available ? StockPolicy().Strict() : StockPolicy();
  if (c.only_available || c.movement_type == kStockOut || c.movement_type == kTransferOut) {
    stockrows::Require(row, c.change.Abs(), stockrows::Draws::kAvailable, policy);
  } else {
    stockrows::Require(row, -c.change, stockrows::Draws::kOnHand, policy);
  }
  return NewMovement(ctx, c.product_id, c.warehouse_id, row.quantity, row.quantity + c.change,
                     c.change.Abs(), c.movement_type, c.reference_type, c.reference_id, c.notes);
}

Movement Service::AdjustStockOn(const Context& ctx, database::DBTX& tx,
                                const StockChange& c) const {
  return AdjustStockLinesOn(ctx, tx, {c}).front();
}

namespace {

stockrows::Key KeyOf(const StockChange& c) { return {c.product_id, c.warehouse_id}; }

}  // namespace

Service::LockedRows Service::LockRows(database::DBTX& tx, const std::vector<StockChange>& changes,
                                      const std::vector<size_t>& order) const {
  // The first change of a row, in lock order, decides whether a missing row
  // is made: one that must find its row never makes it.
  std::vector<stockrows::Key> keys;
  std::vector<stockrows::Key> create;
  std::map<stockrows::Key, const StockChange*> first;
  for (size_t i : order) {
    const stockrows::Key key = KeyOf(changes[i]);
    if (!first.emplace(key, &changes[i]).second) continue;
    keys.push_back(key);
    if (!changes[i].only_available) create.push_back(key);
  }
  stockrows::Create(tx, std::move(create), stockrows::Missing::kCreate);
  LockedRows rows;
  for (const StockRow& row : stockrows::Lock(tx, std::move(keys), stockrows::Missing::kLeave)) {
    rows.emplace(stockrows::Key{row.product_id, row.warehouse_id}, row);
  }
  for (const auto& [key, c] : first) {
    if (!rows.contains(key)) {
      throw errors::Error(c->only_available ? ErrStockInsufficient : ErrNotFound);
    }
  }
  return rows;
}

std::vector<Movement> Service::AdjustStockLinesOn(const Context& ctx, database::DBTX& tx,
                                                  const std::vector<StockChange>& changes) const {
  if (changes.empty()) return {};
  std::vector<size_t> order(changes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return KeyOf(changes[a]) < KeyOf(changes[b]);
  });

  // Lock. The gates first, in ascending warehouse id: a sheet in creation
  // holds its warehouse's gate, so the freeze test runs either before its
  // snapshot or after its commit. Then every row, before the draw below takes
  // the day's counter, whose lock lasts to the commit: holding the counter,
  // this transaction never waits for a row again.
  std::map<int64_t, bool> gates;  // warehouse -> any change the freeze refuses
  for (const StockChange& c : changes) gates[c.warehouse_id] |= c.movement_type != kOpname;
  for (const auto& [warehouse_id, test_freeze] : gates) HoldUnfrozen(tx, warehouse_id, test_freeze);
  LockedRows rows = LockRows(tx, changes, order);

  // Check every change before anything is drawn or written; a second change
  // of the same row starts where the first ended, as its movement says.
  std::vector<Movement> out(changes.size());
  for (size_t i : order) {
    StockRow& row = rows.at(KeyOf(changes[i]));
    out[i] = CheckChange(ctx, changes[i], row);
    row.quantity = out[i].quantity_after;
  }

  // Draw: one block for all the movements, numbered in row order.
  const MovementNumbers numbers = DrawMovementNumbers(tx, changes.size());

  // Write: the movements in row order, then the rows in one statement.
  for (size_t n = 0; n < order.size(); ++n) {
    const size_t i = order[n];
    out[i].movement_number = MovementNumber(numbers.day, numbers.first + static_cast<int64_t>(n));
    store_->CreateMovement(tx, out[i]);
  }
  std::vector<StockRow> changed;
  changed.reserve(rows.size());
  for (const auto& [key, row] : rows) changed.push_back(row);
  stockrows::Save(tx, changed, ErrNotFound);
  return out;
}

Movement Service::AdjustStock(const Context& ctx, const StockChange& c) const {
  return database::RetryingTx("stock movement", [&] {
    std::unique_ptr<database::Tx> tx = store_->Begin();
    if (auto stored = ClaimMovementRequest(ctx, *tx)) return MovementFromJSON(*stored);
    Movement m = AdjustStockOn(ctx, *tx, c);
    CompleteMovementRequest(ctx, *tx, jsonx::ToJSON(m));
    tx->Commit();
    return m;
  });
}

// ---- stock in and out ----

Movement Service::StockIn(const Context& ctx, int64_t product_id, int64_t warehouse_id,
                          const Decimal& quantity, const std::optional<std::string>& notes) const {
  ValidateManual(product_id, warehouse_id, quantity);
  GuardWarehouses(ctx, {warehouse_id});
  StockChange c;
  c.product_id = product_id;
  c.warehouse_id = warehouse_id;
  c.change = quantity;
  c.movement_type = std::string(kStockIn);
  c.notes = notes;
  return AdjustStock(ctx, c);
}

Movement Service::StockOut(const Context& ctx, int64_t product_id, int64_t warehouse_id,
                           const Decimal& quantity, const std::optional<std::string>& notes) const {
  return database::RetryingTx("stock out", [&] {
    ValidateManual(product_id, warehouse_id, quantity);
    GuardWarehouses(ctx, {warehouse_id});
    std::unique_ptr<database::Tx> tx = store_->Begin();
    if (auto stored = ClaimMovementRequest(ctx, *tx)) return MovementFromJSON(*stored);
    HoldUnfrozen(*tx, warehouse_id, true);
    // A product the warehouse never held has nothing to take out.
    const int64_t products[] = {product_id};
    stockrows::Rows rows =
        stockrows::Lock(*tx, warehouse_id, products, stockrows::Missing::kLeave);
    if (rows.empty()) throw errors::Error(ErrNotFound);
    // Only what is free of reservations, whatever the switch says.
    const stockrows::Move move =
        stockrows::Take(rows.begin()->second, quantity, StockPolicy().Strict());
    Movement m = CreateMovementWith(ctx, *tx, product_id, warehouse_id, move.before, move.after,
                                    quantity, std::string(kStockOut), std::nullopt, std::nullopt,
                                    notes);
    stockrows::Save(*tx, rows, ErrNotFound);
    CompleteMovementRequest(ctx, *tx, jsonx::ToJSON(m));
    tx->Commit();
    return m;
  });
}

}  // namespace inventory

/*
 * Runs a stock count from snapshot to adjustment. Creation copies the warehouse's stock into the
 * lines of a new sheet, counting fills in physical quantities while the sheet is in progress, and
 * finalization books the differences in the stock ledger and completes the sheet. Each of these
 * steps writes within one transaction, and counting and finalization first lock the sheet's row,
 * so they take turns on it. The accounting journal is requested only after the finalization has
 * committed, so its failure cannot undo the count.
 */
#include "internal/inventory/counts/service.hpp"

#include <algorithm>
#include <map>

#include "internal/auth/model.hpp"
#include "internal/inventory/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace inventory {
namespace {

constexpr std::string_view kOpnameCounter = "opn";
// Creation reads the snapshot as a single page, so this is the most lines a sheet can receive.
constexpr int64_t kSnapshotLines = 100000;
constexpr int32_t kMoneyPlaces = 2;
constexpr std::string_view kMovementOpname = "opname";
constexpr std::string_view kReferenceType = "stock_opname";
constexpr std::string_view kNotePrefix = "Penyesuaian stok opname ";

std::optional<int64_t> Actor(const Context& ctx) {
  if (!ctx.user) return std::nullopt;
  return ctx.user->id;
}

// Strips the dashes from the formatted day: 2026-01-05 becomes 20260105.
std::string Compact(const date::year_month_day& day) {
  std::string s = timeutil::BusinessClock::FormatDate(day);
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

}  // namespace

OpnameService::OpnameService(std::shared_ptr<OpnameStore> store, std::shared_ptr<Store> stock,
                             std::shared_ptr<const StockWriter> ledger, Seq seq,
                             timeutil::BusinessClock clock)
    : store_(std::move(store)),
      stock_(std::move(stock)),
      ledger_(std::move(ledger)),
      seq_(std::move(seq)),
      clock_(std::move(clock)) {}

// Returns the same service for chaining. With an empty hook, finalization skips the journal.
OpnameService& OpnameService::WithAccounting(OpnameAdjustmentJournal hook) {
  journal_ = std::move(hook);
  return *this;
}

std::string OpnameService::OpnameCode() const {
  // The day is read once, so the printed date and the period of the counter cannot disagree around
  // midnight. The counter is requested for the month's start although the number shows the full
  // day.
  const date::year_month_day today = clock_.Today();
  int64_t counter = 0;
  try {
    counter = seq_(kOpnameCounter, seq::MonthStart(today), nullptr);
  } catch (const std::exception& e) {
    throw errors::Wrap("OPN number sequence", e);
  }
  return OpnameNumber(Compact(today), counter);
}

Opname OpnameService::OpnameCreate(const Context& ctx, const OpnameInput& in) const {
  if (in.warehouse_id == 0) throw errors::Text("warehouse is required");
  // Checked before a number is drawn, so a refused caller uses none up.
  ledger_->GuardWarehouses(ctx, {in.warehouse_id});
  Opname o;
  o.warehouse_id = in.warehouse_id;
  o.opname_date = in.opname_date.empty() ? timeutil::BusinessClock::FormatDate(clock_.Today())
                                         : in.opname_date;
  o.status = std::string(kOpnameInProgress);
  o.notes = in.notes;
  o.created_by = Actor(ctx);
  // Drawn on its own statement: a failed creation leaves a gap in the numbers.
  o.opname_number = OpnameCode();

  std::unique_ptr<database::Tx> tx = store_->Begin();
  // Stock writers of the warehouse wait from here to the commit and then meet
  // the freeze; those already past the gate are in the snapshot.
  stock_->HoldWarehouseStock(*tx, in.warehouse_id, true);
  o.id = store_->CreateOpnameOn(*tx, o);
  StockFilter f;
  f.page = 1;
  f.per_page = kSnapshotLines;
  f.warehouse = in.warehouse_id;
  ListResult<StockLine> snapshot = stock_->ListStockOn(*tx, f);
  // The physical quantity stays unset, which marks the line as not yet counted. That is different
  // from a count of zero.
  for (const StockLine& line : snapshot.items) {
    OpnameItem item;
    item.stock_opname_id = o.id;
    item.product_id = line.product_id;
    item.system_quantity = line.quantity;
    store_->CreateOpnameItemOn(*tx, item);
  }
  tx->Commit();
  return o;
}

void OpnameService::OpnameSetPhysical(const Context& ctx, int64_t opname_id,
                                      const std::vector<OpnameItemInput>& entries) const {
  // This unlocked read only finds the warehouse for the guard. The status is judged on the second
  // read, under the lock, because a finalization may have committed in between.
  Opname o = store_->OpnameByID(opname_id);
  ledger_->GuardWarehouses(ctx, {o.warehouse_id});
  std::unique_ptr<database::Tx> tx = store_->Begin();
  // The sheet's lock keeps counts and finalization apart.
  o = store_->LockOpnameByID(*tx, opname_id);
  if (o.status != kOpnameInProgress) throw errors::Error(ErrInvalidStateTransition);
  // Comes after the status check, so even an empty request is refused on a completed sheet. On an
  // open one nothing is written.
  if (entries.empty()) return;
  std::vector<OpnameItem> lines = store_->OpnameItemsOn(*tx, opname_id);
  // Checks all products before the first update, so an unknown one is reported before anything is
  // written. If a product appears twice, its later entry overwrites the earlier one.
  for (const auto& e : entries) {
    bool known = std::any_of(lines.begin(), lines.end(),
                             [&](const OpnameItem& l) { return l.product_id == e.product_id; });
    if (!known) throw errors::Error(ErrNotFound);
  }
  for (const auto& e : entries) {
    OpnameItemInput stored = e;
    // The column keeps two places; the line shows what is kept.
    if (stored.physical_quantity) stored.physical_quantity = stored.physical_quantity->Round(2);
    if (store_->SetOpnameItemPhysicalOn(*tx, opname_id, stored) == 0) {
      throw errors::Error(ErrNotFound);
    }
  }
  tx->Commit();
}

ListResult<Opname> OpnameService::ListOpnames(const Context& ctx, OpnameFilter f) const {
  const paging::Page pg = paging::Normalize(f.page, f.per_page, {20, 100});
  f.page = pg.page;
  f.per_page = pg.per_page;
  OutletWarehouses ow = ledger_->OutletWarehousesOf(ctx);
  if (ow.restricted) {
    // Has to return here: with no warehouse to filter by, the query could show the sheets of all
    // warehouses.
    if (ow.ids.empty()) {
      ListResult<Opname> empty;
      empty.page = f.page;
      empty.per_page = f.per_page;
      return empty;
    }
    // A restricted caller's own warehouse replaces whatever warehouse the filter asked for.
    f.warehouse_id = ow.ids.front();
  }
  ListResult<Opname> out = store_->ListOpnames(f);
  out.page = f.page;
  out.per_page = f.per_page;
  return out;
}

Opname OpnameService::OpnameByID(const Context& ctx, int64_t id) const {
  Opname o = store_->OpnameByID(id);
  // The warehouse is known only from the stored sheet, so the guard follows the read and an
  // unknown id fails as not found first.
  ledger_->GuardWarehouses(ctx, {o.warehouse_id});
  return o;
}

std::vector<OpnameItem> OpnameService::OpnameItems(const Context& ctx, int64_t id) const {
  // Called for its checks alone: it throws if the sheet is absent or the caller may not see its
  // warehouse.
  OpnameByID(ctx, id);
  return store_->OpnameItems(id);
}

// Answers the number of stock changes booked, not the number of lines on the sheet.
int64_t OpnameService::OpnameFinalize(const Context& ctx, int64_t id,
                                      const logger::Logger* log) const {
  std::unique_ptr<database::Tx> tx = store_->Begin();
  // A second finalization of the same sheet waits on this lock and then fails the status check
  // below, so the differences are not booked twice.
  Opname o = store_->LockOpnameByID(*tx, id);
  ledger_->GuardWarehouses(ctx, {o.warehouse_id}, tx.get());
  if (o.status == kOpnameCompleted) throw errors::Error(ErrOpnameCompleted);

  std::vector<OpnameItem> lines = store_->OpnameItemsOn(*tx, id);
  // Prices and stock changes are then handled in product order instead of line order.
  std::stable_sort(lines.begin(), lines.end(), [](const OpnameItem& a, const OpnameItem& b) {
    return a.product_id < b.product_id;
  });
  std::vector<StockChange> changes;
  for (const OpnameItem& l : lines) {
    std::optional<Decimal> diff = l.Difference();
    // Uncounted and matching lines change nothing. With a snapshot of 10, a count of 8 gives -2
    // and a count of 0 gives -10, while an unset count is skipped.
    if (!diff || diff->IsZero()) continue;
    StockChange c;
    c.product_id = l.product_id;
    c.warehouse_id = o.warehouse_id;
    // The ledger gets the difference from the snapshot, not the counted quantity itself.
    c.change = *diff;
    c.movement_type = std::string(kMovementOpname);
    c.reference_type = std::string(kReferenceType);
    c.reference_id = o.id;
    std::string note = std::string(kNotePrefix) + o.opname_number;
    if (l.notes && !l.notes->empty()) note += " (" + *l.notes + ")";
    c.notes = std::move(note);
    changes.push_back(std::move(c));
  }

  std::vector<int64_t> products;
  products.reserve(changes.size());
  for (const StockChange& c : changes) products.push_back(c.product_id);
  std::map<int64_t, Decimal> prices = store_->PurchasePricesOn(*tx, products);

  // Shares the transaction with the status update below, so a throw from either leaves the sheet
  // open and the stock as it was.
  ledger_->AdjustStockLinesOn(ctx, *tx, changes);
  Decimal amount;
  // Sums signed values: -2 at 150 and +1 at 100 give -200, a net loss. The price map has an entry
  // for each changed product.
  for (const StockChange& c : changes) amount += c.change * prices[c.product_id];
  store_->UpdateOpnameStatusOn(*tx, id, kOpnameCompleted, Actor(ctx));
  tx->Commit();

  // Rounded once on the total, not per line: three lines worth 0.004 each give 0.012 and so 0.01.
  // A total that rounds to zero requests no journal.
  amount = amount.Round(kMoneyPlaces);
  if (journal_ && !amount.IsZero()) {
    try {
      journal_(ctx, o.opname_number, o.warehouse_id, amount, Actor(ctx));
    } catch (const std::exception& e) {
      // The count stands; the journal has to be made by hand.
      if (log) {
        log->Warn("opname_adjustment_journal_failed",
                   {{"opname_number", boost::json::value(o.opname_number)},
                    {"amount", boost::json::value(amount.String())},
                    {"error", boost::json::value(std::string(e.what()))}});
      }
    }
  }
  return static_cast<int64_t>(changes.size());
}

}  // namespace inventory

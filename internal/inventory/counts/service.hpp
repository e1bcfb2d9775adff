#pragma once
// Stock counts (opname). Creating a sheet copies the warehouse's quantities
// (the snapshot) and freezes its stock: the stock writer then refuses every
// change of that warehouse but the count's own adjustments (sales and
// shipments writing through MovementInTx lock and change the rows themselves
// and are not stopped). Counts are entered while the sheet is in progress;
// finalization books each counted difference through the stock writer,
// completes the sheet, which lifts the freeze, and after the commit asks
// accounting for the adjustment journal.
//
// Locks: counts and finalization lock the sheet row first, so they run one
// after the other. Finalization then locks every stock row it will change in
// ascending product id before it writes the first movement (the movement
// counter row comes last), which keeps it clear of deadlocks with other
// writers of the same warehouse.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/inventory/counts/journal.hpp"
#include "internal/inventory/counts/model.hpp"
#include "internal/inventory/counts/store.hpp"
#include "internal/inventory/stock_writer.hpp"
#include "internal/inventory/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace inventory {

class OpnameService {
 public:
  // `stock` is the inventory store the stock writer of `ledger` runs on.
  OpnameService(std::shared_ptr<OpnameStore> store, std::shared_ptr<Store> stock,
                std::shared_ptr<const StockWriter> ledger, Seq seq,
                timeutil::BusinessClock clock);

  // The adjustment-journal hook; unset: no journal is requested.
  OpnameService& WithAccounting(OpnameAdjustmentJournal hook);

  // The new sheet without its lines.
  Opname OpnameCreate(const Context& ctx, const OpnameInput& in) const;
  // All or nothing: an entry whose product is not on the sheet writes nothing
  // (ErrNotFound). Later entries for one product win.
  void OpnameSetPhysical(const Context& ctx, int64_t opname_id,
                         const std::vector<OpnameItemInput>& entries) const;
  ListResult<Opname> ListOpnames(const Context& ctx, OpnameFilter f) const;
  // The sheet without lines, guarded by the caller's outlet warehouses.
  Opname OpnameByID(const Context& ctx, int64_t id) const;
  std::vector<OpnameItem> OpnameItems(const Context& ctx, int64_t id) const;
  // The number of lines adjusted. A failing journal is logged on `log` (when
  // given) at error level and leaves the finalization standing.
  int64_t OpnameFinalize(const Context& ctx, int64_t id,
                         const logger::Logger* log = nullptr) const;
  // "OPN-YYYYMMDD-NNNN" from the monthly "opn" counter, on its own statement.
  std::string OpnameCode() const;

 private:
  std::shared_ptr<OpnameStore> store_;
  std::shared_ptr<Store> stock_;
  std::shared_ptr<const StockWriter> ledger_;
  Seq seq_;
  timeutil::BusinessClock clock_;
  OpnameAdjustmentJournal journal_;
};

}  // namespace inventory

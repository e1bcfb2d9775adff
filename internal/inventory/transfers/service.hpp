#pragma once
// Transfers between warehouses: documents (create, edit, cancel, read, list),
// dispatch with its voucher, receipt and reconciliation, each change leaving
// one event on the transfer's trail.
//
// Every change of one transfer runs on one transaction that locks the
// transfer's header row first, so dispatch, receipt, edit and cancel of one
// transfer happen one after another. The stock then goes through the
// ledger's multi-line writer (through the StockWriter port), which keeps the common lock order.
#include <cstdint>
#include <memory>
#include <string>

#include "internal/inventory/stock_writer.hpp"
#include "internal/inventory/store.hpp"
#include "internal/inventory/transfers/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace inventory {

struct TransferListFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string status;  // exact; empty: all
  std::string sort_by;
  std::string sort_dir;
};

class TransferService {
 public:
  TransferService(std::shared_ptr<const StockWriter> ledger, std::shared_ptr<Store> store, Seq seq,
                  timeutil::BusinessClock clock);

  Transfer TransferCreate(const Context& ctx, const TransferInput& in) const;
  // With items and events; the caller's outlets must hold the source or the
  // destination.
  Transfer TransferByID(const Context& ctx, int64_t id) const;
  // List rows (no items or events) and the total; page and page size as used.
  ListResult<Transfer> ListTransfers(const Context& ctx, TransferListFilter f) const;
  // Edit, or cancel when `cancel` (then `in` only becomes the event payload).
  Transfer TransferEdit(const Context& ctx, int64_t id, bool cancel, const TransferInput& in) const;
  // Dispatch: stock out of the source, lines in transit, voucher issued. A
  // transfer that already has its voucher answers as stored.
  Transfer TransferApprove(const Context& ctx, int64_t id, int64_t approver_id) const;
  // Receipt at the destination or, with `reconcile`, write-off of missing
  // quantity by an administrator. Replays by the body's request key.
  Transfer TransferReceive(const Context& ctx, int64_t id, bool reconcile,
                           const TransferReceiptInput& in) const;

 private:
  int64_t Actor(const Context& ctx) const;
  void ValidateReferences(database::DBTX& tx, const TransferInput& in) const;
  Transfer Load(database::DBTX& tx, int64_t id, bool lock) const;
  void Audit(database::DBTX& tx, int64_t transfer_id, int64_t actor, const std::string& key,
             const std::string& action, const std::string& reason,
             const boost::json::value& payload) const;

  std::shared_ptr<const StockWriter> ledger_;
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

// The input check of create and edit; throws the first failure.
void ValidateTransfer(const TransferInput& in);

}  // namespace inventory

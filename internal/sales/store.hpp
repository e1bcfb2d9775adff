#pragma once
// The data access of the sales service, and the repository over the pool that
// implements it. The sales service reaches the database only through Store
// and opens its transactions through it.
//
// Conventions for every method:
// - A method that takes `database::DBTX& db` runs on that handle, normally the
//   caller's transaction (a Tx), so its work commits or rolls back with the
//   caller; where a method may also run alone, it takes `database::DBTX* db`
//   and nullptr means the pool.
// - Single-row reads throw ErrNotFound (errors.hpp) when there is no row,
//   unless the method's comment says otherwise.
// - Database errors pass through unchanged (with SQLSTATE and constraint), so
//   the error mapping can recognise the closed-shift guard.
//
// The methods are added by the flows that need them, each in a block of its
// own below (orders and lines; numbers, customers and stock; invoices and
// payments), with the SQL in repository_*.cpp files.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/sales/model.hpp"
#include "pkg/database/database.hpp"

namespace sales {

// The transaction handle Begin returns: Commit, Exec, Query, QueryRow,
// Rollback; it rolls back when destroyed uncommitted. It is also the handle
// every method that takes one runs on.
using Tx = database::Tx;

// ---- invoices and payments (invoices) ----
// An open gateway invoice due for a status check by the sweep.
struct SnapSweepCandidate {
  int64_t invoice_id = 0;
  std::string invoice_number;
  int64_t sales_order_id = 0;
};
BOOST_DESCRIBE_STRUCT(SnapSweepCandidate, (), (invoice_id, invoice_number, sales_order_id))

class Store {
 public:
  virtual ~Store() = default;

  // A transaction on the pool with the database's default options.
  virtual std::unique_ptr<Tx> Begin() = 0;

  // ---- orders, lines, statuses, customers, stores (storage) ----

  // ---- numbers, customer codes and stock rows (pricing and stock) ----

  // ---- invoices and payments (invoices) ----
  // Over finance's tables. Methods taking `database::DBTX* db` run on the pool
  // when it is nullptr. Payment inserts first run the shift pre-check: a
  // payment on an order of a shift that is not open is refused with
  // "invalid order status: cashier shift is closed" (ErrInvalidStatus),
  // whatever the payable kind.

  // Inserts the invoice; its new id.
  virtual int64_t CreateInvoice(database::DBTX& db, const CreateInvoiceParams& p) = 0;
  // Inserts a payment (shift pre-check first); its new id.
  virtual int64_t CreatePayment(database::DBTX* db, const CreatePaymentParams& p) = 0;
  // The same with the gateway columns; an empty transaction id or status is
  // stored as null. A transaction already booked fails with the unique
  // violation (SQLSTATE 23505) of payments_gateway_txn_unique_idx.
  virtual int64_t CreateGatewayPayment(database::DBTX* db, const CreatePaymentParams& p,
                                       const std::string& gateway,
                                       const std::string& gateway_txn_id,
                                       const std::string& gateway_status) = 0;
  // The order's unpaid or partial invoice, lowest id, locked FOR UPDATE.
  virtual Invoice OpenInvoiceForOrder(database::DBTX* db, int64_t order_id) = 0;
  // The order's invoice in any status, lowest id, locked FOR UPDATE.
  virtual Invoice InvoiceForOrder(database::DBTX* db, int64_t order_id) = 0;
  // Whether any invoice names the order.
  virtual bool InvoiceExistsForSO(database::DBTX& db, int64_t order_id) = 0;
  // Marks an unpaid or partial invoice paid with that amount; rows changed (0 or 1).
  virtual int64_t MarkInvoicePaid(database::DBTX* db, int64_t invoice_id,
                                  const Decimal& paid_amount) = 0;
  // Adds a payment to the order: paid capped at the total, remaining floored
  // at 0, a draft or confirmed order settled in full becomes invoiced.
  virtual void SettleOrderPayment(database::DBTX* db, int64_t order_id, const Decimal& amount) = 0;
  virtual void SetInvoiceSnapRef(database::DBTX* db, int64_t invoice_id,
                                 const std::string& snap_order_ref) = 0;
  // Transaction id and expiry only when given; otherwise they keep their values.
  virtual void SetInvoiceGatewayRef(database::DBTX* db, int64_t invoice_id,
                                    const std::string& snap_order_ref,
                                    const std::optional<std::string>& transaction_id,
                                    const std::optional<TimePoint>& expires_at) = 0;
  // Stamps the sweep's last probe; updated_at stays.
  virtual void SetInvoiceSnapChecked(database::DBTX* db, int64_t invoice_id) = 0;
  // On the pool: open gateway invoices of live storefront orders changed in
  // the last 12 hours and not probed in the last 10 minutes, oldest change
  // first; a limit outside 1..500 means 500.
  virtual std::vector<SnapSweepCandidate> ListSnapSweepCandidates(int32_t limit) = 0;
  // The invoice stored under the reference or under the reference, "-" and a
  // suffix (a LIKE pattern), lowest id, unlocked; its snap_order_ref is the
  // reference given.
  virtual Invoice InvoiceBySnapRef(database::DBTX* db, const std::string& reference) = 0;
  // Cancels every invoice of the order that is not paid, remaining 0.
  virtual void CancelOrderInvoices(database::DBTX* db, int64_t order_id) = 0;
  // Locks the order row alone FOR UPDATE; ErrNotFound when there is none.
  // The gateway settlement's first lock (the same lock as OrderByIDForUpdate,
  // without the joined names).
  virtual void LockOrderForSettlement(database::DBTX& db, int64_t order_id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;

  // ---- orders, lines, statuses, customers, stores (storage) ----

  // ---- numbers, customer codes and stock rows (pricing and stock) ----

  // ---- invoices and payments (invoices) ----
  int64_t CreateInvoice(database::DBTX& db, const CreateInvoiceParams& p) override;
  int64_t CreatePayment(database::DBTX* db, const CreatePaymentParams& p) override;
  int64_t CreateGatewayPayment(database::DBTX* db, const CreatePaymentParams& p,
                               const std::string& gateway, const std::string& gateway_txn_id,
                               const std::string& gateway_status) override;
  Invoice OpenInvoiceForOrder(database::DBTX* db, int64_t order_id) override;
  Invoice InvoiceForOrder(database::DBTX* db, int64_t order_id) override;
  bool InvoiceExistsForSO(database::DBTX& db, int64_t order_id) override;
  int64_t MarkInvoicePaid(database::DBTX* db, int64_t invoice_id,
                          const Decimal& paid_amount) override;
  void SettleOrderPayment(database::DBTX* db, int64_t order_id, const Decimal& amount) override;
  void SetInvoiceSnapRef(database::DBTX* db, int64_t invoice_id,
                         const std::string& snap_order_ref) override;
  void SetInvoiceGatewayRef(database::DBTX* db, int64_t invoice_id,
                            const std::string& snap_order_ref,
                            const std::optional<std::string>& transaction_id,
                            const std::optional<TimePoint>& expires_at) override;
  void SetInvoiceSnapChecked(database::DBTX* db, int64_t invoice_id) override;
  std::vector<SnapSweepCandidate> ListSnapSweepCandidates(int32_t limit) override;
  Invoice InvoiceBySnapRef(database::DBTX* db, const std::string& reference) override;
  void CancelOrderInvoices(database::DBTX* db, int64_t order_id) override;
  void LockOrderForSettlement(database::DBTX& db, int64_t order_id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sales

#pragma once
// The invoice and payment store port and its PostgreSQL repository.
// Operations that take a handle run on the caller's transaction; the others
// run on the pool. A read or write of one row that finds none throws
// ErrNotFound.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/finance/model.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace finance {

// The invoice's column values on insert.
struct NewInvoice {
  std::string invoice_number;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  std::string invoice_date;
  std::string due_date;
  std::string status;
  decimal::Decimal subtotal;
  decimal::Decimal tax_amount;
  decimal::Decimal total_amount;
  decimal::Decimal paid_amount;
  decimal::Decimal remaining_amount;
  std::optional<std::string> notes;
};

struct InsertedInvoice {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};

class InvoiceStore {
 public:
  virtual ~InvoiceStore() = default;

  // Read committed, read-write; rolls back unless committed.
  virtual std::unique_ptr<database::Tx> Begin() = 0;

  // ---- invoices and the order they bill ----
  // A second invoice for the order (unique index) throws ErrSONotInvoiceable.
  virtual InsertedInvoice CreateInvoice(database::DBTX& db, const NewInvoice& in) = 0;
  // Sets status, amounts, notes and updated_at.
  virtual void UpdateInvoice(database::DBTX& db, int64_t id, const std::string& status,
                             const decimal::Decimal& paid, const decimal::Decimal& remaining,
                             const std::optional<std::string>& notes) = 0;
  virtual Invoice InvoiceByID(int64_t id) = 0;
  // The same row under a lock held to the end of the transaction.
  virtual Invoice LockInvoice(database::DBTX& db, int64_t id) = 0;
  // The order's lines by line id; empty when it has none.
  virtual std::vector<InvoiceItem> InvoiceItems(int64_t sales_order_id) = 0;
  // ErrNotFound when the invoice is gone.
  virtual InvoicePrintFacts PrintFacts(int64_t invoice_id) = 0;
  virtual std::vector<InvoiceLineUnit> LineUnits(int64_t sales_order_id) = 0;
  virtual bool InvoiceExistsForSO(database::DBTX& db, int64_t sales_order_id) = 0;
  virtual SOHeader LockSO(database::DBTX& db, int64_t sales_order_id) = 0;
  // The order's payment terms in days; the customer's where the order has
  // none, 0 where neither has any.
  virtual int32_t PaymentTerms(database::DBTX& db, int64_t sales_order_id) = 0;
  virtual void SetSOStatus(database::DBTX& db, int64_t sales_order_id,
                           const std::string& status) = 0;
  virtual void InsertSOStatusHistory(database::DBTX& db, int64_t sales_order_id,
                                     const std::string& from, const std::string& to,
                                     const std::string& reason,
                                     const std::optional<std::string>& reference_type,
                                     std::optional<int64_t> reference_id,
                                     std::optional<int64_t> changed_by) = 0;
  // Moves the order's paid and remaining amounts by a payment, and its status
  // to paid when the payment clears a draft, confirmed or invoiced order.
  virtual void ApplySOPayment(database::DBTX& db, int64_t sales_order_id,
                              const decimal::Decimal& amount) = 0;

  // ---- payments ----
  // The new id.
  virtual int64_t CreatePayment(database::DBTX& db, const Payment& p) = 0;
  virtual LockedPayment GetPaymentByID(int64_t id) = 0;
  // Locks the payment row only.
  virtual LockedPayment LockPayment(database::DBTX& db, int64_t id) = 0;
  // Payments of kind kPayableInvoice only.
  virtual bool PaymentsExistForInvoice(database::DBTX& db, int64_t invoice_id) = 0;

  // ---- reads and deletion of invoices ----
  // The filter's page already normalised; an empty text, an id of 0 or
  // below and an empty date switch their condition off.
  virtual Page<Invoice> ListInvoices(const InvoiceFilter& f) = 0;
  // The order's newest "invoice_created" row for the invoice, locked; the
  // from_status it recorded. ErrInvoiceCreationHistoryMissing when none.
  virtual std::string InvoiceCreationStatusHistory(database::DBTX& db, int64_t sales_order_id,
                                                   int64_t invoice_id) = 0;
  virtual void DeleteInvoice(database::DBTX& db, int64_t invoice_id) = 0;

  // ---- payment list, reviews and proofs (on the pool) ----
  virtual Page<Payment> ListPayments(const InvoiceFilter& f) = 0;
  // Payments of kind kPayableInvoice of the customer's invoices, dated
  // within the given dates (empty: no bound): sum and row count.
  virtual std::pair<decimal::Decimal, int64_t> SumCustomerPayments(int64_t customer_id,
                                                                   const std::string& from,
                                                                   const std::string& to) = 0;
  // Rewrites the notes behind the verdict line; rows affected.
  virtual int64_t SetPaymentReview(int64_t payment_id, const std::string& verdict) = 0;
  // Rows affected.
  virtual int64_t SetPaymentProofURL(int64_t payment_id, const std::string& url) = 0;
  // Owners (nulls dropped, ascending) of the payments whose proof_url is the
  // key or "/uploads/" + key; found true when any payment matched.
  virtual std::vector<int64_t> PaymentProofOwnersByKey(const std::string& key, bool& found) = 0;
};

class InvoiceRepository : public InvoiceStore {
 public:
  explicit InvoiceRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  InsertedInvoice CreateInvoice(database::DBTX& db, const NewInvoice& in) override;
  void UpdateInvoice(database::DBTX& db, int64_t id, const std::string& status,
                     const decimal::Decimal& paid, const decimal::Decimal& remaining,
                     const std::optional<std::string>& notes) override;
  Invoice InvoiceByID(int64_t id) override;
  Invoice LockInvoice(database::DBTX& db, int64_t id) override;
  std::vector<InvoiceItem> InvoiceItems(int64_t sales_order_id) override;
  InvoicePrintFacts PrintFacts(int64_t invoice_id) override;
  std::vector<InvoiceLineUnit> LineUnits(int64_t sales_order_id) override;
  bool InvoiceExistsForSO(database::DBTX& db, int64_t sales_order_id) override;
  SOHeader LockSO(database::DBTX& db, int64_t sales_order_id) override;
  int32_t PaymentTerms(database::DBTX& db, int64_t sales_order_id) override;
  void SetSOStatus(database::DBTX& db, int64_t sales_order_id, const std::string& status) override;
  void InsertSOStatusHistory(database::DBTX& db, int64_t sales_order_id, const std::string& from,
                             const std::string& to, const std::string& reason,
                             const std::optional<std::string>& reference_type,
                             std::optional<int64_t> reference_id,
                             std::optional<int64_t> changed_by) override;
  void ApplySOPayment(database::DBTX& db, int64_t sales_order_id,
                      const decimal::Decimal& amount) override;
  int64_t CreatePayment(database::DBTX& db, const Payment& p) override;
  LockedPayment GetPaymentByID(int64_t id) override;
  LockedPayment LockPayment(database::DBTX& db, int64_t id) override;
  bool PaymentsExistForInvoice(database::DBTX& db, int64_t invoice_id) override;
  Page<Invoice> ListInvoices(const InvoiceFilter& f) override;
  std::string InvoiceCreationStatusHistory(database::DBTX& db, int64_t sales_order_id,
                                           int64_t invoice_id) override;
  void DeleteInvoice(database::DBTX& db, int64_t invoice_id) override;
  Page<Payment> ListPayments(const InvoiceFilter& f) override;
  std::pair<decimal::Decimal, int64_t> SumCustomerPayments(int64_t customer_id,
                                                           const std::string& from,
                                                           const std::string& to) override;
  int64_t SetPaymentReview(int64_t payment_id, const std::string& verdict) override;
  int64_t SetPaymentProofURL(int64_t payment_id, const std::string& url) override;
  std::vector<int64_t> PaymentProofOwnersByKey(const std::string& key, bool& found) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace finance

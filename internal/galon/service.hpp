#pragma once
// The galon depot's rules over its Store: server-side prices, store binding,
// the one-way status change with the sale journal booked in the same
// transaction, QRIS payment through the gateway port and the loan return.
// The service keeps nothing between requests; failures are thrown as
// errors::Error (the package's kinds, plain texts, database errors unchanged).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/galon/errors.hpp"
#include "internal/galon/journal.hpp"
#include "internal/galon/model.hpp"
#include "internal/galon/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace galon {

// The document counter: the next value of a key in a bucket day, incremented
// inside the given transaction.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// The payment gateway's QRIS calls; the order id is the transaction number.
class QRISGateway {
 public:
  virtual ~QRISGateway() = default;
  virtual QRISResult ChargeQRIS(const Context& ctx, const std::string& order_id,
                                const Decimal& amount) const = 0;
  struct Status {
    std::string status;     // "settled", "failed" or anything else
    std::string reference;  // the gateway's transaction id
  };
  virtual Status CheckQRISStatus(const Context& ctx, const std::string& order_id) const = 0;
};

// A row of the payments table ("galon" or "galon_deposit" against the
// transaction's id).
struct PaymentValues {
  std::string payment_number;
  std::string payable_type;
  int64_t payable_id = 0;
  date::year_month_day payment_date{};
  Decimal amount;
  std::string payment_method;
  std::optional<std::string> reference_number;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};

// Declared for the payment rows a completion or return would write on its
// own transaction; the assembled system supplies none, so the service holds
// no such port and writes no payment rows.
class PaymentsWriter {
 public:
  virtual ~PaymentsWriter() = default;
  virtual int64_t CreatePayment(const Context& ctx, database::DBTX& tx,
                                const PaymentValues& values) = 0;
};

struct Page {
  std::vector<Transaction> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// What the depot also works without; each is optional.
struct Optional {
  PriceListSource prices;  // none: the request's prices stand
  // The sale journal of a completion and the refund of a booked deposit;
  // none: no journals.
  JournalPoster journal;
  std::shared_ptr<const QRISGateway> qris;  // none: QRIS is refused as disabled
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc,
          Optional optional = {});

  // ---- reads ----
  Transaction Get(const Context& ctx, int64_t id) const;
  // Status and type filter only when not empty; customer only above 0.
  Page List(const Context& ctx, int64_t page, int64_t per_page, const std::string& status,
            const std::string& type, int64_t customer_id) const;
  std::vector<Transaction> GallonHistory(const Context& ctx, const std::string& code) const;
  GallonInfo GallonInfoOf(const Context& ctx, const std::string& code) const;
  InventoryStatus Inventory(const Context& ctx) const;

  // ---- writes ----
  Transaction Create(const Context& ctx, const TransactionInput& in) const;
  Transaction CompleteWithPayment(const Context& ctx, int64_t id, const std::string& method,
                                  const std::string& reference) const;
  Transaction Cancel(const Context& ctx, int64_t id) const;
  QRISResult RequestQRISCharge(const Context& ctx, int64_t id) const;
  GalonPaymentStatusResult PaymentStatus(const Context& ctx, int64_t id) const;
  Transaction ReturnGalon(const Context& ctx, int64_t id) const;

  // The server unit price of a type and mode; none without a price list or
  // for an unknown type.
  static std::optional<Decimal> ServerUnitPrice(const std::optional<PriceList>& prices,
                                                std::string_view type, std::string_view mode);
  // "GLN-YYYYMM-nnnnnn", the counter of the business month drawn on tx.
  std::string TxCode(database::DBTX& tx) const;

 private:
  Transaction Transition(const Context& ctx, int64_t id, std::string_view target,
                         const std::string& method, const std::string& reference) const;
  void BookSale(const Context& ctx, database::DBTX& tx, const Transaction& row,
                const std::string& method) const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
  PriceListSource prices_;
  GalonJournalFn journal_fn_;
  DepositRefundFn refund_fn_;
  std::string cash_account_{kCashAccount};
  std::string qris_account_{kQRISAccount};
  std::string revenue_account_{kRevenueAccount};
  std::shared_ptr<const QRISGateway> qris_;
};

// A row the caller may see: no store scope, or the row's store in it.
bool Visible(const Context& ctx, const Transaction& row);

}  // namespace galon

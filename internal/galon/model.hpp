#pragma once
// The galon depot: the stored transaction and its JSON view, the gallon-code
// summary, the depot status, the price list, the QRIS answers, the creation
// input and its raw body, and the request context of an operation.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/scope.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace logger {
class Logger;
}

namespace galon {

using decimal::Decimal;
using timeutil::TimePoint;

inline constexpr std::string_view kTypeRefill = "refill";
inline constexpr std::string_view kTypeBuyGalon = "buy_galon";
inline constexpr std::string_view kTypeBuyGalonPlusContents = "buy_galon_plus_contents";
inline constexpr std::string_view kTypeBorrowGalon = "borrow_galon";
inline constexpr std::string_view kPickup = "pickup";
inline constexpr std::string_view kDelivery = "delivery";
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// The chart's accounts of the depot's journals.
inline constexpr std::string_view kCashAccount = "1000.01.01";
inline constexpr std::string_view kQRISAccount = "1000.02.01";
inline constexpr std::string_view kRevenueAccount = "4000.02";
inline constexpr std::string_view kDepositAccount = "2000.02";
inline constexpr std::string_view kHeadOffice = "KANTOR PUSAT";

// What an operation knows of the request behind it.
struct Context {
  std::shared_ptr<const auth::User> user;  // none without a signed-in user
  int64_t token_id = 0;
  auth::StoreScope scope;                   // platform-wide unless loaded
  const logger::Logger* log = nullptr;      // the request's; the default one when none
};

// A row of galon_transactions and its JSON view; no key is ever left out.
struct Transaction {
  int64_t id = 0;
  std::string transaction_number;
  int64_t customer_id = 0;
  std::string type;
  std::string fulfillment_mode;
  std::optional<int64_t> product_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal deposit_amount;
  Decimal loan_amount;
  bool loan_returned = false;
  std::string status;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::optional<int64_t> store_id;
  std::optional<std::string> gallon_code;
  TimePoint created_at{};
  TimePoint updated_at{};

  // quantity x unit_price, exact.
  Decimal Subtotal() const { return quantity * unit_price; }
};
BOOST_DESCRIBE_STRUCT(Transaction, (),
                      (id, transaction_number, customer_id, type, fulfillment_mode, product_id,
                       quantity, unit_price, deposit_amount, loan_amount, loan_returned, status,
                       notes, created_by, store_id, gallon_code, created_at, updated_at))

// The summary of one gallon code.
struct GallonInfo {
  std::string code;
  int64_t refill_count = 0;
  std::optional<TimePoint> last_refill_at;
};
BOOST_DESCRIBE_STRUCT(GallonInfo, (), (code, refill_count, last_refill_at))

// The depot status; the system keeps no count of the gallons in the store.
struct InventoryStatus {
  std::optional<int64_t> diToko;
  int64_t dipinjam = 0;
  int64_t pengiriman = 0;
};
BOOST_DESCRIBE_STRUCT(InventoryStatus, (), (diToko, dipinjam, pengiriman))

// Whole rupiah, from the settings.
struct PriceList {
  int64_t HargaIsi = 0;    // refill per gallon
  int64_t HargaGalon = 0;  // a new gallon
  int64_t Deposit = 0;     // never applied by the server
  int64_t BiayaAntar = 0;  // delivery fee per gallon
};
using PriceListSource = std::function<PriceList()>;

struct QRISResult {
  std::string transaction_id;
  std::string qr_url;
  std::string qr_string;
  TimePoint expires_at{};
};
BOOST_DESCRIBE_STRUCT(QRISResult, (), (transaction_id, qr_url, qr_string, expires_at))
constexpr auto JSONRules(const QRISResult*) { return std::array{jsonx::OmitEmpty("qr_string")}; }

struct GalonPaymentStatusResult {
  std::string order_status;
  std::string payment_status;
  std::optional<Transaction> transaction;
};
BOOST_DESCRIBE_STRUCT(GalonPaymentStatusResult, (), (order_status, payment_status, transaction))
constexpr auto JSONRules(const GalonPaymentStatusResult*) {
  return std::array{jsonx::OmitEmpty("transaction")};
}

// The creation input; the store is never filled from a request.
struct TransactionInput {
  int64_t customer_id = 0;
  std::string type;
  std::string fulfillment_mode;
  std::optional<int64_t> product_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal deposit_amount;
  std::optional<std::string> notes;
  std::optional<int64_t> store_id;
  std::optional<std::string> gallon_code;  // trimmed and upper case
};

// The creation body as sent, with its alternate names.
struct RawTransactionInput {
  int64_t customer_id = 0;
  int64_t customerId = 0;
  std::string type;
  std::string service_id;
  std::string serviceId;
  std::string fulfillment_mode;
  std::string fulfillment;
  std::optional<int64_t> product_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal deposit_amount;
  std::optional<std::string> notes;
  std::optional<std::string> gallon_code;
  std::optional<std::string> gallonCode;
};
BOOST_DESCRIBE_STRUCT(RawTransactionInput, (),
                      (customer_id, customerId, type, service_id, serviceId, fulfillment_mode,
                       fulfillment, product_id, quantity, unit_price, deposit_amount, notes,
                       gallon_code, gallonCode))
constexpr auto JSONRules(const RawTransactionInput*) {
  return std::array{jsonx::FreeText("notes")};
}

// The optional completion body.
struct CompleteInput {
  std::string payment_method;
  std::string reference_number;
};
BOOST_DESCRIBE_STRUCT(CompleteInput, (), (payment_method, reference_number))

// One service of the depot's fixed catalogue.
struct ServiceEntry {
  std::string description;
  std::string id;
  std::string name;
  bool usesGallon = false;
};
BOOST_DESCRIBE_STRUCT(ServiceEntry, (), (description, id, name, usesGallon))

// ---- statement parameters ----

// None: any. allowed_stores none: any store and rows without one; otherwise
// the row's store must be set and listed.
struct ListFilter {
  std::optional<std::string> status;
  std::optional<std::string> type;
  std::optional<int64_t> customer_id;
  std::optional<std::vector<int64_t>> allowed_stores;
};

struct CreateParams {
  std::string transaction_number;
  int64_t customer_id = 0;
  std::string type;
  std::string fulfillment_mode;
  std::optional<int64_t> product_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal deposit_amount;
  std::string status;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::optional<int64_t> store_id;
  std::optional<std::string> gallon_code;
};

// What a completion booked: the account it debited and the deposit it
// credited (0 without one), read back from its posted sale journal.
struct SaleBooking {
  std::string cash_account;
  Decimal deposit;
};

}  // namespace galon

#pragma once
// The finance records: invoices with their lines, payments, the request
// bodies of the invoice and payment routes, and the list filter.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {

// The payable kind every finance writer stores; the short form "invoice" is
// read by some lists but never written.
inline constexpr std::string_view kPayableInvoice = "App\\Models\\Invoice";

// One line of the billed order with its product's code and name; read when
// the invoice is read, never copied.
struct InvoiceItem {
  int64_t id = 0;
  int64_t sales_order_id = 0;
  int64_t product_id = 0;
  std::string product_code;
  std::string product_name;
  decimal::Decimal quantity;
  decimal::Decimal unit_price;
  decimal::Decimal discount_percent;
  decimal::Decimal discount_amount;
  decimal::Decimal subtotal;
};
BOOST_DESCRIBE_STRUCT(InvoiceItem, (),
                      (id, sales_order_id, product_id, product_code, product_name, quantity,
                       unit_price, discount_percent, discount_amount, subtotal))

struct Invoice {
  int64_t id = 0;
  std::string invoice_number;
  int64_t sales_order_id = 0;  // 0 when the invoice bills no order
  int64_t customer_id = 0;
  std::string invoice_date;  // YYYY-MM-DD
  std::string due_date;      // YYYY-MM-DD
  std::string status;
  decimal::Decimal subtotal;
  decimal::Decimal tax_amount;
  decimal::Decimal total_amount;
  decimal::Decimal paid_amount;
  decimal::Decimal remaining_amount;
  std::optional<std::string> notes;
  // Filled by the lists only.
  std::string customer_name;
  std::string so_number;
  std::optional<int64_t> store_id;
  std::string store_name;
  std::string order_type;
  // No finance operation fills it.
  std::optional<std::string> snap_order_ref;
  // Filled by the single reads only.
  std::vector<InvoiceItem> items;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Invoice, (),
                      (id, invoice_number, sales_order_id, customer_id, invoice_date, due_date,
                       status, subtotal, tax_amount, total_amount, paid_amount, remaining_amount,
                       notes, customer_name, so_number, store_id, store_name, order_type,
                       snap_order_ref, items, created_at, updated_at))
constexpr auto JSONRules(const Invoice*) {
  return std::array{jsonx::OmitEmpty("customer_name"), jsonx::OmitEmpty("so_number"),
                    jsonx::OmitEmpty("store_id"),      jsonx::OmitEmpty("store_name"),
                    jsonx::OmitEmpty("order_type"),    jsonx::OmitEmpty("snap_order_ref"),
                    jsonx::OmitEmpty("items")};
}
// Not columns of the invoice row.
constexpr auto ComputedMembers(const Invoice*) {
  return std::array<std::string_view, 7>{"customer_name", "so_number",  "store_id",
                                         "store_name",    "order_type", "snap_order_ref",
                                         "items"};
}

struct Payment {
  int64_t id = 0;
  std::string payment_number;
  std::string payable_type;
  int64_t payable_id = 0;
  std::string payment_date;  // YYYY-MM-DD
  decimal::Decimal amount;
  std::string payment_method;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> reference_number;
  std::optional<std::string> notes;
  std::optional<std::string> proof_url;
  std::optional<int64_t> created_by;
  // Filled by the lists only.
  std::string payable_label;
  std::string customer_name;
  std::optional<int64_t> store_id;
  std::string store_name;
  std::string order_type;
};
BOOST_DESCRIBE_STRUCT(Payment, (),
                      (id, payment_number, payable_type, payable_id, payment_date, amount,
                       payment_method, bank_name, bank_account, reference_number, notes, proof_url,
                       created_by, payable_label, customer_name, store_id, store_name, order_type))
constexpr auto JSONRules(const Payment*) {
  return std::array{jsonx::OmitEmpty("payable_label"), jsonx::OmitEmpty("customer_name"),
                    jsonx::OmitEmpty("store_id"), jsonx::OmitEmpty("store_name"),
                    jsonx::OmitEmpty("order_type")};
}
constexpr auto ComputedMembers(const Payment*) {
  return std::array<std::string_view, 5>{"payable_label", "customer_name", "store_id", "store_name",
                                         "order_type"};
}

// A payment row as the locking read gives it: the user of the customer whose
// invoice it pays, only for the kind kPayableInvoice.
struct LockedPayment {
  Payment payment;
  std::optional<int64_t> owner_user_id;
};

// The order columns invoice creation reads under the order's lock.
struct SOHeader {
  int64_t id = 0;
  std::string so_number;
  int64_t customer_id = 0;
  std::string status;
  decimal::Decimal subtotal;
  decimal::Decimal tax_amount;
  decimal::Decimal total_amount;
};
BOOST_DESCRIBE_STRUCT(SOHeader, (), (id, so_number, customer_id, status, subtotal, tax_amount,
                                     total_amount))

// What a printed invoice states beside its own row: the customer's stored
// contact and, when it bills an order, the order's number and figures.
struct InvoicePrintFacts {
  std::string customer_name;
  std::string customer_address;
  std::string customer_phone;
  std::string so_number;
  decimal::Decimal order_subtotal;
  decimal::Decimal order_discount;
  decimal::Decimal order_tax;
  decimal::Decimal order_shipping;
};
BOOST_DESCRIBE_STRUCT(InvoicePrintFacts, (),
                      (customer_name, customer_address, customer_phone, so_number, order_subtotal,
                       order_discount, order_tax, order_shipping))

// A billed line's unit: the one the order sold it in, else the product's.
struct InvoiceLineUnit {
  int64_t id = 0;
  std::string unit;
};
BOOST_DESCRIBE_STRUCT(InvoiceLineUnit, (), (id, unit))

// The invoice with its lines, as its print reads it.
struct InvoicePrint {
  Invoice invoice;
  InvoicePrintFacts facts;
  std::vector<InvoiceLineUnit> units;
};

// The body of POST /invoices. A missing id reads as 0 and finds no order.
struct CreateInvoiceInput {
  int64_t sales_order_id = 0;
};
BOOST_DESCRIBE_STRUCT(CreateInvoiceInput, (), (sales_order_id))

// The body of POST /invoices/{id}/pay, and what the collection sheets pass.
// Texts are stored as sent; absent or null stores null.
struct PaymentInput {
  decimal::Decimal amount;
  std::string payment_method;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> reference_number;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(PaymentInput, (),
                      (amount, payment_method, bank_name, bank_account, reference_number, notes))
constexpr auto JSONRules(const PaymentInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::Money("amount")};
}

// The body of POST /payments/{id}/partial; an empty method means cash.
struct PartialPaymentInput {
  decimal::Decimal amount;
  std::string payment_method;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(PartialPaymentInput, (), (amount, payment_method, notes))
constexpr auto JSONRules(const PartialPaymentInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::Money("amount")};
}

// The filter of the invoice and payment lists; each list says how it reads
// an empty text or a zero id.
struct InvoiceFilter {
  int64_t page = 0;
  int64_t per_page = 0;
  std::string search;
  std::string status;
  int64_t customer_id = 0;
  int64_t store_id = 0;
  std::string date_from;
  std::string date_to;
  int64_t payable_id = 0;
  std::string payable_type;
  std::string sort_by;
  std::string sort_dir;
};

// A page of a list with the number of all matching rows.
// page and per_page as the list read them.
template <class T>
struct Page {
  std::vector<T> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The body of POST /payments/{id}/verify; absent reads as a rejection.
struct VerifyInput {
  std::optional<bool> approved;
};
BOOST_DESCRIBE_STRUCT(VerifyInput, (), (approved))

// The answer of a review; the status is answered only, never stored.
struct ReviewAnswer {
  int64_t id = 0;
  std::string status;
  std::string verdict;
  std::string notes;
  int64_t reviewed_by = 0;
};
BOOST_DESCRIBE_STRUCT(ReviewAnswer, (), (id, status, verdict, notes, reviewed_by))

struct ProofAnswer {
  int64_t id = 0;
  std::string proof_url;
};
BOOST_DESCRIBE_STRUCT(ProofAnswer, (), (id, proof_url))

// The reviewing user of a payment.
struct Reviewer {
  int64_t id = 0;
  std::string name;
};

// The owners of the payments whose proof is a stored key.
struct ProofKeyOwner {
  int64_t owner_user_id = 0;  // the smallest owner, 0 when none
  bool is_proof = false;      // some payment names the key
};

}  // namespace finance

#pragma once
// Sales order records: the rows the sales queries read, the parameters of its
// inserts, the records the API answers with (SalesOrder, SOItem, Invoice),
// the converters between them, and the order rules other flows apply (pickup
// order, payment method from the notes, cash order, upfront payment).
//
// Two conventions travel in free text: the chosen payment method at the head
// of the notes as "[Metode: %s]", and the pickup marker "ambil sendiri" or
// "ambil di toko" (any case) in the shipping address.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales {

using decimal::Decimal;
using timeutil::TimePoint;

// ---- value sets ----

inline constexpr std::string_view kStatusDraft = "draft";
inline constexpr std::string_view kStatusPendingApproval = "pending_approval";
inline constexpr std::string_view kStatusConfirmed = "confirmed";
inline constexpr std::string_view kStatusPicking = "picking";
inline constexpr std::string_view kStatusShipped = "shipped";
inline constexpr std::string_view kStatusDelivered = "delivered";
inline constexpr std::string_view kStatusInvoiced = "invoiced";
inline constexpr std::string_view kStatusPaid = "paid";
inline constexpr std::string_view kStatusCancelled = "cancelled";

inline constexpr std::string_view kOrderTypeRegular = "regular";
inline constexpr std::string_view kOrderTypePOS = "pos";
inline constexpr std::string_view kOrderTypeConsignment = "consignment";
inline constexpr std::string_view kOrderTypeEcommerce = "ecommerce";

// The payable kind of every payment row sales writes.
inline constexpr std::string_view kPayableInvoice = "App\\Models\\Invoice";

// The one status fulfilment may move an order to; none when it has no
// successor.
std::optional<std::string_view> FulfilmentSuccessor(std::string_view status);

// ---- rows read by the sales queries ----

// The order row of the detail reads (GetSalesOrderByID and its locking form).
struct GetSalesOrderByIDRow {
  int64_t id = 0;
  std::string so_number;
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::optional<int64_t> sales_id;
  std::optional<int64_t> store_id;
  std::string order_date;  // YYYY-MM-DD
  std::string status;
  std::string order_type;
  std::optional<std::string> source_type;
  Decimal subtotal, tax_amount, discount_amount, total_amount, paid_amount, remaining_amount,
      shipping_cost;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::optional<std::string> received_proof_url;
  std::optional<std::string> delivery_date;  // YYYY-MM-DD
  TimePoint created_at{};
  TimePoint updated_at{};
  std::optional<std::string> customer_name;
  std::optional<std::string> sales_name;
  std::optional<std::string> warehouse_name;
  int32_t payment_terms = 0;
  // Method of the highest-id payment on an invoice of the order; "" for none.
  std::string payment_method;
};
BOOST_DESCRIBE_STRUCT(GetSalesOrderByIDRow, (),
                      (id, so_number, customer_id, warehouse_id, sales_id, store_id, order_date,
                       status, order_type, source_type, subtotal, tax_amount, discount_amount,
                       total_amount, paid_amount, remaining_amount, shipping_cost,
                       shipping_address, notes, received_proof_url, delivery_date, created_at,
                       updated_at, customer_name, sales_name, warehouse_name, payment_terms,
                       payment_method))

// A row of the order list: the detail row and three list columns.
struct ListSalesOrdersRow : GetSalesOrderByIDRow {
  std::string cashier_name;  // the shift's cashier, else the sales person, else ""
  int64_t line_count = 0;
  Decimal item_qty;
};
BOOST_DESCRIBE_STRUCT(ListSalesOrdersRow, (GetSalesOrderByIDRow),
                      (cashier_name, line_count, item_qty))

// What a stored line and the answered line share.
struct SOLineFields {
  int64_t id = 0;
  int64_t sales_order_id = 0;
  int64_t product_id = 0;
  Decimal quantity, unit_price, discount_percent, discount_amount, subtotal;
  std::optional<int64_t> product_unit_id;
  std::optional<int64_t> unit_id;
  std::string unit_name;
  std::string unit_symbol;
  Decimal conversion_factor, base_quantity, min_purchase;
};
BOOST_DESCRIBE_STRUCT(SOLineFields, (),
                      (id, sales_order_id, product_id, quantity, unit_price, discount_percent,
                       discount_amount, subtotal, product_unit_id, unit_id, unit_name,
                       unit_symbol, conversion_factor, base_quantity, min_purchase))

// A line with its product's code and name.
struct ListSalesOrderItemsRow : SOLineFields {
  std::string membership_tier;
  Decimal membership_discount_amount;
  std::string product_code;
  std::string product_name;
};
BOOST_DESCRIBE_STRUCT(ListSalesOrderItemsRow, (SOLineFields),
                      (membership_tier, membership_discount_amount, product_code, product_name))

// ---- records the API answers with ----

// An order line's quantity column holds two places.
inline constexpr int32_t kLineQuantityScale = 2;

// One line.
struct SOItem : SOLineFields {
  Decimal returned_qty;  // 0 unless the operation fills it
  std::string product_code;
  std::string product_name;
  std::string membership_tier;
  Decimal membership_discount_amount;
};
BOOST_DESCRIBE_STRUCT(SOItem, (SOLineFields),
                      (returned_qty, product_code, product_name, membership_tier,
                       membership_discount_amount))
constexpr auto JSONRules(const SOItem*) {
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name")};
}

// The order's invoice as the sales operations show it.
struct Invoice {
  int64_t id = 0;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  std::string invoice_number;
  std::string invoice_date;  // YYYY-MM-DD
  std::string due_date;      // YYYY-MM-DD
  std::string status;
  Decimal subtotal, tax_amount, total_amount, paid_amount, remaining_amount;
  std::optional<std::string> snap_order_ref;
  std::optional<std::string> gateway_transaction_id;
  std::optional<TimePoint> gateway_expires_at;
  std::optional<TimePoint> snap_last_checked_at;
};
BOOST_DESCRIBE_STRUCT(Invoice, (),
                      (id, sales_order_id, customer_id, invoice_number, invoice_date, due_date,
                       status, subtotal, tax_amount, total_amount, paid_amount, remaining_amount,
                       snap_order_ref, gateway_transaction_id, gateway_expires_at,
                       snap_last_checked_at))
constexpr auto JSONRules(const Invoice*) {
  return std::array{jsonx::OmitEmpty("snap_order_ref"), jsonx::OmitEmpty("gateway_transaction_id"),
                    jsonx::OmitEmpty("gateway_expires_at"),
                    jsonx::OmitEmpty("snap_last_checked_at")};
}

// The order as the API returns it. Optional ids and texts without an omit
// rule are always present (null when unset).
struct SalesOrder {
  int64_t id = 0;
  std::string so_number;
  int64_t customer_id = 0;
  std::optional<std::string> customer_name;
  std::optional<std::string> sales_name;
  std::optional<std::string> warehouse_name;
  std::optional<std::string> cashier_name;  // list rows only
  std::optional<int64_t> line_count;        // list rows only, omitted when 0
  std::optional<Decimal> item_qty;          // list rows only
  std::optional<int64_t> warehouse_id;
  std::optional<int64_t> sales_id;
  std::optional<int64_t> supervisor_id;
  std::optional<std::string> supervisor_name;
  std::optional<int64_t> store_id;
  std::string order_date;  // YYYY-MM-DD
  std::string status;
  std::string payment_status;  // derived: paid, partially_paid or unpaid
  std::string payment_method;  // derived; omitted when empty
  std::string order_type;
  int32_t payment_terms = 0;  // 0 for every pos order
  std::optional<std::string> source_type;
  Decimal subtotal, tax_amount, discount_amount, total_amount, paid_amount, remaining_amount,
      shipping_cost;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::optional<std::string> received_proof_url;
  std::optional<std::string> delivery_date;  // YYYY-MM-DD
  std::vector<SOItem> items;
  std::optional<Invoice> invoice;
  std::optional<boost::json::value> snap;  // hosted-checkout token and redirect
  std::optional<boost::json::value> qris;  // QRIS charge
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(SalesOrder, (),
                      (id, so_number, customer_id, customer_name, sales_name, warehouse_name,
                       cashier_name, line_count, item_qty, warehouse_id, sales_id, supervisor_id,
                       supervisor_name, store_id, order_date, status, payment_status,
                       payment_method, order_type, payment_terms, source_type, subtotal,
                       tax_amount, discount_amount, total_amount, paid_amount, remaining_amount,
                       shipping_cost, shipping_address, notes, received_proof_url, delivery_date,
                       items, invoice, snap, qris, created_at, updated_at))
constexpr auto JSONRules(const SalesOrder*) {
  return std::array{jsonx::OmitEmpty("customer_name"),   jsonx::OmitEmpty("sales_name"),
                    jsonx::OmitEmpty("warehouse_name"),  jsonx::OmitEmpty("cashier_name"),
                    jsonx::OmitEmpty("line_count"),      jsonx::OmitEmpty("item_qty"),
                    jsonx::OmitEmpty("supervisor_name"), jsonx::OmitEmpty("payment_method"),
                    jsonx::OmitEmpty("received_proof_url"), jsonx::OmitEmpty("items"),
                    jsonx::OmitEmpty("invoice"),         jsonx::OmitEmpty("snap"),
                    jsonx::OmitEmpty("qris")};
}

// ---- parameters of the inserts and updates ----

// The order header as inserted; absent ids and texts are written as NULL,
// dates as parsed by DateOrNil.
struct CreateSalesOrderParams {
  std::string so_number;
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::optional<int64_t> sales_id;
  std::optional<std::string> order_date;
  std::string status;
  std::string order_type;
  Decimal subtotal, tax_amount, discount_amount, total_amount, paid_amount, remaining_amount,
      shipping_cost;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::optional<std::string> delivery_date;
  std::optional<int64_t> store_id;
  std::optional<std::string> source_type;
  int32_t payment_terms = 0;
  // The till's shift, set at the insert (not written by an update).
  std::optional<int64_t> shift_id;
};
// The same columns for the row of the given id.
struct UpdateSalesOrderParams : CreateSalesOrderParams {
  int64_t id = 0;
};

// A line as inserted, with the snapshot fallbacks applied.
struct CreateSalesOrderItemParams {
  int64_t sales_order_id = 0;
  int64_t product_id = 0;
  Decimal quantity, unit_price, discount_percent, discount_amount, subtotal;
  std::optional<int64_t> product_unit_id;
  std::optional<int64_t> unit_id;
  std::string unit_name;
  std::string unit_symbol;
  Decimal conversion_factor, base_quantity, min_purchase;
  std::string membership_tier;
  Decimal membership_discount_amount;
};

struct CreateInvoiceParams {
  std::string invoice_number;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  std::optional<std::string> invoice_date;
  std::optional<std::string> due_date;
  std::string status;
  Decimal subtotal, tax_amount, total_amount, paid_amount, remaining_amount;
};

// A payment as the sales flows describe it.
struct Payment {
  std::string payment_number;
  std::string payable_type;
  int64_t payable_id = 0;
  std::string payment_date;  // YYYY-MM-DD
  Decimal amount;
  std::string payment_method;
  std::optional<std::string> notes;
  int64_t created_by = 0;  // the acting user; 0 for none
};
struct CreatePaymentParams {
  std::string payment_number;
  std::string payable_type;
  int64_t payable_id = 0;
  std::optional<std::string> payment_date;
  Decimal amount;
  std::string payment_method;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};

// ---- converters ----

SalesOrder OrderFromRow(const GetSalesOrderByIDRow& row);
SalesOrder OrderFromListRow(const ListSalesOrdersRow& row);
SOItem ItemFromRow(const ListSalesOrderItemsRow& row);
CreateSalesOrderParams CreateOrderParams(const SalesOrder& order);
UpdateSalesOrderParams UpdateOrderParams(const SalesOrder& order);
CreateSalesOrderItemParams CreateItemParams(const SOItem& line);
CreateInvoiceParams CreateInvoiceParamsOf(const Invoice& invoice);
CreatePaymentParams CreatePaymentParamsOf(const Payment& payment);

// The value when above 0, else 1.
Decimal SnapshotFactor(const Decimal& value);
// The text when it is exactly a YYYY-MM-DD date; none when it is empty or
// does not parse. Never fails.
std::optional<std::string> DateOrNil(std::string_view text);

// ---- order rules ----

// Derived payment status: paid, partially_paid or unpaid.
std::string PaymentStatus(const Decimal& total, const Decimal& paid);
// The derived payment method of the record: the latest invoice payment's
// method, else the method in the notes, else cash for a pos order.
std::string DerivedPaymentMethod(const std::string& latest_payment_method,
                                 const std::optional<std::string>& notes,
                                 std::string_view order_type);
// The method named in the notes' tag, "cash" for cash notes, else "".
std::string PaymentMethodFromNotes(const std::optional<std::string>& notes);
// Cash is read from the tag or from whole words only (see the definition).
bool IsCashOrder(const std::optional<std::string>& notes);
bool IsPickupOrder(const SalesOrder* order);
bool IsPickupAddress(const std::optional<std::string>& shipping_address);
// Whether the order must be paid in full before it may be picked or shipped.
bool IsUpfrontPaymentRequired(const SalesOrder* order);
// The source type to store: none, or NOO, EC or AO; anything else throws
// "source_type must be one of NOO, EC, AO".
std::optional<std::string> NormalizeSourceType(const std::optional<std::string>& value);

}  // namespace sales

/*
 * Converts sales orders between query rows, API records and insert parameters, and holds the rules
 * derived from an order's amounts, notes and address. Rows enter through CopyOrderFields, which
 * also works out payment status and method; OrderParams goes the other way and leaves those two
 * out. The method rules form a chain: DerivedPaymentMethod falls back to PaymentMethodFromNotes,
 * which falls back to IsCashOrder. IsUpfrontPaymentRequired reads the derived method, so that
 * field must be filled before it is asked. The functions share no mutable state.
 */
#include "internal/sales/model.hpp"

#include <date/date.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "internal/sales/text.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales {

namespace {

// A byte of a word: an ASCII letter or digit, or part of a multi-byte
// character (letters beyond ASCII must not open a word boundary).
bool WordByte(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, failing the
  // comparison and making isalnum undefined.
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0;
}

// The phrase occurs with neither a letter nor a digit right before or after it.
bool ContainsWord(std::string_view text, std::string_view phrase) {
  // The search resumes one byte after each rejected hit, so a hit inside a word does not hide a
  // later one: for "cod" in "code cod", position 0 is rejected and position 5 accepted.
  for (size_t pos = text.find(phrase); pos != std::string_view::npos;
       pos = text.find(phrase, pos + 1)) {
    size_t end = pos + phrase.size();
    bool open = pos == 0 || !WordByte(text[pos - 1]);
    bool close = end == text.size() || !WordByte(text[end]);
    if (open && close) return true;
  }
  return false;
}

// "[metode:", optional blanks, then exactly one of the cash methods and "]".
bool HasCashTag(std::string_view text) {
  // Matching is by exact bytes, so the caller must pass lowercased text.
  static constexpr std::string_view kTag = "[metode:";
  for (size_t pos = text.find(kTag); pos != std::string_view::npos;
       pos = text.find(kTag, pos + 1)) {
    std::string_view rest = text.substr(pos + kTag.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // The closing bracket is part of each candidate, so "[metode: cashback]" does not count as
    // cash.
    for (std::string_view m : {"cash]", "cod]", "tunai]"}) {
      if (rest.substr(0, m.size()) == m) return true;
    }
  }
  return false;
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Fills what detail and list rows have in common. Items, invoice, supervisor, snap and qris stay
// unset for the caller to add.
void CopyOrderFields(const GetSalesOrderByIDRow& row, SalesOrder& o) {
  o.id = row.id;
  o.so_number = row.so_number;
  o.customer_id = row.customer_id;
  o.customer_name = row.customer_name;
  o.sales_name = row.sales_name;
  o.warehouse_name = row.warehouse_name;
  o.warehouse_id = row.warehouse_id;
  o.sales_id = row.sales_id;
  o.store_id = row.store_id;
  o.order_date = row.order_date;
  o.status = row.status;
  o.order_type = row.order_type;
  o.source_type = row.source_type;
  o.subtotal = row.subtotal;
  o.tax_amount = row.tax_amount;
  o.discount_amount = row.discount_amount;
  o.total_amount = row.total_amount;
  o.paid_amount = row.paid_amount;
  o.remaining_amount = row.remaining_amount;
  o.shipping_cost = row.shipping_cost;
  o.shipping_address = row.shipping_address;
  o.notes = row.notes;
  o.received_proof_url = row.received_proof_url;
  // An empty date text is left unset, so the record holds either a non-empty text or none.
  if (row.delivery_date && !row.delivery_date->empty()) o.delivery_date = row.delivery_date;
  o.created_at = row.created_at;
  o.updated_at = row.updated_at;
  // Derived from the amounts on every read: a total of 100 with 40 paid gives partially_paid.
  o.payment_status = PaymentStatus(row.total_amount, row.paid_amount);
  o.payment_method = DerivedPaymentMethod(row.payment_method, row.notes, row.order_type);
  // A pos order gets 0 whatever is stored. IsUpfrontPaymentRequired takes terms above 0 as credit,
  // so a stored value would change its answer.
  o.payment_terms = row.order_type == kOrderTypePOS ? 0 : row.payment_terms;
}

// Shared by insert and update, so both write the same columns. shift_id stays unset here; an
// insert that belongs to a shift must set it afterwards.
CreateSalesOrderParams OrderParams(const SalesOrder& o) {
  CreateSalesOrderParams p;
  p.so_number = o.so_number;
  p.customer_id = o.customer_id;
  p.warehouse_id = o.warehouse_id;
  p.sales_id = o.sales_id;
  p.order_date = DateOrNil(o.order_date);
  p.status = o.status;
  p.order_type = o.order_type;
  p.subtotal = o.subtotal;
  p.tax_amount = o.tax_amount;
  p.discount_amount = o.discount_amount;
  p.total_amount = o.total_amount;
  p.paid_amount = o.paid_amount;
  p.remaining_amount = o.remaining_amount;
  p.shipping_cost = o.shipping_cost;
  p.shipping_address = o.shipping_address;
  p.notes = o.notes;
  p.delivery_date = o.delivery_date ? DateOrNil(*o.delivery_date) : std::nullopt;
  p.store_id = o.store_id;
  p.source_type = o.source_type;
  p.payment_terms = o.payment_terms;
  return p;
}

}  // namespace

std::optional<std::string_view> FulfilmentSuccessor(std::string_view status) {
  // Confirmed, invoiced and paid orders all enter fulfilment at picking. Statuses not listed on
  // the left, such as draft, delivered or cancelled, have no successor. The returned view points
  // to constants, so it outlives the call.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNext{{
      {kStatusConfirmed, kStatusPicking},
      {kStatusInvoiced, kStatusPicking},
      {kStatusPaid, kStatusPicking},
      {kStatusPicking, kStatusShipped},
      {kStatusShipped, kStatusDelivered},
  }};
  for (const auto& [from, to] : kNext) {
    if (from == status) return to;
  }
  return std::nullopt;
}

SalesOrder OrderFromRow(const GetSalesOrderByIDRow& row) {
  SalesOrder o;
  CopyOrderFields(row, o);
  return o;
}

SalesOrder OrderFromListRow(const ListSalesOrdersRow& row) {
  SalesOrder o;
  CopyOrderFields(row, o);
  // An empty cashier and a zero line count stay unset, whereas item_qty is set even when it is
  // zero.
  if (!row.cashier_name.empty()) o.cashier_name = row.cashier_name;
  if (row.line_count != 0) o.line_count = row.line_count;
  o.item_qty = row.item_qty;
  return o;
}

SOItem ItemFromRow(const ListSalesOrderItemsRow& row) {
  SOItem i;
  // Copies only the shared base part, so a field added to SOLineFields follows by itself, while
  // one added to both derived types needs its own line below. returned_qty stays 0.
  static_cast<SOLineFields&>(i) = row;
  i.product_code = row.product_code;
  i.product_name = row.product_name;
  i.membership_tier = row.membership_tier;
  i.membership_discount_amount = row.membership_discount_amount;
  return i;
}

CreateSalesOrderParams CreateOrderParams(const SalesOrder& order) { return OrderParams(order); }

UpdateSalesOrderParams UpdateOrderParams(const SalesOrder& order) {
  UpdateSalesOrderParams p;
  // Assigns the base part in one go; the id is the only field an update adds.
  static_cast<CreateSalesOrderParams&>(p) = OrderParams(order);
  p.id = order.id;
  return p;
}

CreateSalesOrderItemParams CreateItemParams(const SOItem& line) {
  CreateSalesOrderItemParams p;
  p.sales_order_id = line.sales_order_id;
  p.product_id = line.product_id;
  p.quantity = line.quantity;
  p.unit_price = line.unit_price;
  p.discount_percent = line.discount_percent;
  p.discount_amount = line.discount_amount;
  p.subtotal = line.subtotal;
  p.product_unit_id = line.product_unit_id;
  p.unit_id = line.unit_id;
  p.unit_name = line.unit_name;
  p.unit_symbol = line.unit_symbol;
  p.conversion_factor = SnapshotFactor(line.conversion_factor);
  // Without a positive base quantity the line's quantity is stored as it is, not multiplied by the
  // factor: quantity 3 with base 0 stores 3.
  p.base_quantity = line.base_quantity.IsPositive() ? line.base_quantity : line.quantity;
  p.min_purchase = SnapshotFactor(line.min_purchase);
  p.membership_tier = line.membership_tier;
  p.membership_discount_amount = line.membership_discount_amount;
  return p;
}

CreateInvoiceParams CreateInvoiceParamsOf(const Invoice& invoice) {
  CreateInvoiceParams p;
  p.invoice_number = invoice.invoice_number;
  p.sales_order_id = invoice.sales_order_id;
  p.customer_id = invoice.customer_id;
  p.invoice_date = DateOrNil(invoice.invoice_date);
  p.due_date = DateOrNil(invoice.due_date);
  p.status = invoice.status;
  p.subtotal = invoice.subtotal;
  p.tax_amount = invoice.tax_amount;
  p.total_amount = invoice.total_amount;
  p.paid_amount = invoice.paid_amount;
  p.remaining_amount = invoice.remaining_amount;
  return p;
}

CreatePaymentParams CreatePaymentParamsOf(const Payment& payment) {
  CreatePaymentParams p;
  p.payment_number = payment.payment_number;
  p.payable_type = payment.payable_type;
  p.payable_id = payment.payable_id;
  p.payment_date = DateOrNil(payment.payment_date);
  p.amount = payment.amount;
  p.payment_method = payment.payment_method;
  p.notes = payment.notes;
  // 0 stands for no acting user and is passed on as absent, not as id 0.
  if (payment.created_by != 0) p.created_by = payment.created_by;
  return p;
}

Decimal SnapshotFactor(const Decimal& value) {
  return value.IsPositive() ? value : Decimal::FromInt(1);
}

std::optional<std::string> DateOrNil(std::string_view text) {
  // Parsing is only a check; the text itself is returned unchanged.
  if (!timeutil::BusinessClock::ParseDate(text)) return std::nullopt;
  return std::string(text);
}

std::string PaymentStatus(const Decimal& total, const Decimal& paid) {
  // The zero check keeps an order with total 0 and paid 0 from counting as paid; it ends as
  // unpaid.
  if (paid == total && !total.IsZero()) return "paid";
  if (paid.IsPositive()) return "partially_paid";
  return "unpaid";
}

std::string DerivedPaymentMethod(const std::string& latest_payment_method,
                                 const std::optional<std::string>& notes,
                                 std::string_view order_type) {
  if (!latest_payment_method.empty()) return latest_payment_method;
  std::string m = PaymentMethodFromNotes(notes);
  if (m.empty() && order_type == kOrderTypePOS) m = "cash";
  return m;
}

std::string PaymentMethodFromNotes(const std::optional<std::string>& notes) {
  if (!notes) return "";
  static constexpr std::string_view kTag = "[metode:";
  std::string lower = Lower(*notes);
  // Only the first tag is read: "[Metode: Bank Transfer]" gives "bank_transfer". An empty, blank
  // or unclosed tag falls through to the cash check below.
  if (size_t pos = lower.find(kTag); pos != std::string::npos) {
    size_t start = pos + kTag.size();
    if (size_t close = lower.find(']', start); close != std::string::npos && close > start) {
      std::string m(TrimSpace(std::string_view(lower).substr(start, close - start)));
      std::replace(m.begin(), m.end(), ' ', '_');
      if (!m.empty()) return m;
    }
  }
  return IsCashOrder(notes) ? "cash" : "";
}

bool IsCashOrder(const std::optional<std::string>& notes) {
  if (!notes) return false;
  std::string lower = Lower(*notes);
  if (HasCashTag(lower)) return true;
  // These phrases count outside the tag too, but only as whole words, so "barcode" is not cod. A
  // lone "cash" or "tunai" is not in the list and does not make the order cash.
  for (std::string_view phrase : {"metode: cash", "metode: cod", "metode: tunai", "cod",
                                  "bayar tunai", "bayar di tempat"}) {
    if (ContainsWord(lower, phrase)) return true;
  }
  return false;
}

// Plain substring search, so the marker may stand anywhere in the address.
bool IsPickupAddress(const std::optional<std::string>& shipping_address) {
  if (!shipping_address) return false;
  std::string lower = Lower(*shipping_address);
  return lower.find("ambil sendiri") != std::string::npos ||
         lower.find("ambil di toko") != std::string::npos;
}

bool IsPickupOrder(const SalesOrder* order) {
  return order != nullptr && IsPickupAddress(order->shipping_address);
}

// The exemptions come first and win over the method: a transfer order with payment terms of 30
// needs no upfront payment. A null order needs none either.
bool IsUpfrontPaymentRequired(const SalesOrder* order) {
  if (order == nullptr) return false;
  std::string m = Lower(order->payment_method);
  if (OneOf(m, {"cash", "cod", "tunai"})) return false;
  if (IsCashOrder(order->notes) || order->payment_terms > 0 || OneOf(m, {"tempo", "credit"})) {
    return false;
  }
  // Nothing is owed when the total is not above 0 or is already covered, as with 100 paid of 100.
  if (!order->total_amount.IsPositive() || order->paid_amount >= order->total_amount) {
    return false;
  }
  if (OneOf(m, {"transfer", "gateway", "qris", "va"})) return true;
  // Catches methods outside the set above: notes with "[Metode: Bank Transfer]" can yield
  // "bank_transfer", which is not listed, yet the notes contain "transfer".
  return order->notes && Lower(*order->notes).find("transfer") != std::string::npos;
}

std::optional<std::string> NormalizeSourceType(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string v(TrimSpace(*value));
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Must come before the check against the allowed values, or blank input would throw instead of
  // meaning none. " noo " passes as "NOO".
  if (v.empty()) return std::nullopt;
  static const std::array<std::string_view, 3> kAllowed{"NOO", "EC", "AO"};
  if (std::find(kAllowed.begin(), kAllowed.end(), v) == kAllowed.end()) {
    throw errors::Text("source_type must be one of NOO, EC, AO");
  }
  return v;
}

}  // namespace sales

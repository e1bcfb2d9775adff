/*
 * Plain value types that carry receipts, vouchers and supplier debts between JSON bodies, the
 * service and the SQL statements. An input type is what a client may send; a params or row type is
 * what goes to or comes from the store, and the converters at the end turn rows into answers. Rows
 * keep most nullable columns as optionals, while some answers flatten a null to 0 or an empty
 * string. The describe macros list members by hand, so a new member stays invisible to reflection
 * until it is added there too. The JSONRules overloads leave their pointer argument unnamed: its
 * type alone selects the rule set.
 */
#pragma once
// Records of goods receipts, purchase vouchers and supplier debts: answers,
// request bodies and the rows the statements return.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/purchasing/model.hpp"
#include "pkg/jsonx/rules.hpp"

namespace purchasing {

// ---- goods receipts ----

inline constexpr std::string_view kGRConfirmed = "confirmed";

struct GRItem {
  int64_t id = 0;
  int64_t goods_receipt_id = 0;
  // The row type holds this link as an optional, so 0 here means no link and must not be used as a
  // line id.
  int64_t purchase_order_item_id = 0;  // 0 when the stored link is null
  int64_t product_id = 0;
  Decimal quantity_ordered;
  Decimal quantity_received;
  Decimal quantity_rejected;
  std::optional<std::string> defect_notes;
  std::optional<std::string> batch_number;
  // Here null is an empty optional, whereas GRItemRow delivers an empty string for it. The two
  // members therefore cannot be treated alike when converting.
  std::optional<std::string> expired_date;  // YYYY-MM-DD
  std::string product_code;
  std::string product_name;
};
BOOST_DESCRIBE_STRUCT(GRItem, (),
                      (id, goods_receipt_id, purchase_order_item_id, product_id, quantity_ordered,
                       quantity_received, quantity_rejected, defect_notes, batch_number,
                       expired_date, product_code, product_name))
constexpr auto JSONRules(const GRItem*) {
  // Rules refer to members by text, so renaming a member means changing the string here as well as
  // the describe list.
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name")};
}

// The answer of every goods-receipt route.
struct GoodsReceipt {
  int64_t id = 0;
  std::string gr_number;
  int64_t purchase_order_id = 0;
  int64_t warehouse_id = 0;
  std::optional<int64_t> received_by;
  std::string received_date;  // YYYY-MM-DD
  std::optional<std::string> notes;
  std::string status;
  std::string journal_number;  // only a newly created receipt carries it
  // GRRow holds no lines, order number or names, so an answer made by GRFromRow needs them filled
  // in afterwards. A list row brings the three joined names but no lines.
  std::vector<GRItem> items;
  std::string po_number;
  std::string supplier_name;
  std::string warehouse_name;
  TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(GoodsReceipt, (),
                      (id, gr_number, purchase_order_id, warehouse_id, received_by, received_date,
                       notes, status, journal_number, items, po_number, supplier_name,
                       warehouse_name, created_at))
constexpr auto JSONRules(const GoodsReceipt*) {
  return std::array{jsonx::OmitEmpty("journal_number"), jsonx::OmitEmpty("items"),
                    jsonx::OmitEmpty("po_number"), jsonx::OmitEmpty("supplier_name"),
                    jsonx::OmitEmpty("warehouse_name")};
}

// One line of a receipt body; lines are matched to the order by product.
struct GRItemInput {
  int64_t product_id = 0;
  Decimal quantity_received;
  Decimal quantity_rejected;
  std::optional<std::string> defect_notes;
  std::optional<std::string> batch_number;
  std::optional<std::string> expired_date;
};
BOOST_DESCRIBE_STRUCT(GRItemInput, (),
                      (product_id, quantity_received, quantity_rejected, defect_notes,
                       batch_number, expired_date))
constexpr auto JSONRules(const GRItemInput*) {
  // Quantities get a scale of 4, not the money rule that voucher and payment amounts use; 2.1255,
  // for example, has exactly four decimals.
  return std::array{jsonx::FreeText("defect_notes"), jsonx::Scale("quantity_received", 4),
                    jsonx::Scale("quantity_rejected", 4)};
}

// The body has no receipt number, status or receiver. GRParams has members for all three, so they
// have to come from the server side and not from the client.
struct GRInput {
  int64_t purchase_order_id = 0;
  int64_t warehouse_id = 0;
  std::string received_date;
  std::optional<std::string> notes;
  std::vector<GRItemInput> items;
  std::string department_code;  // the accrual journal's; not stored
};
BOOST_DESCRIBE_STRUCT(GRInput, (),
                      (purchase_order_id, warehouse_id, received_date, notes, items,
                       department_code))
constexpr auto JSONRules(const GRInput*) { return std::array{jsonx::FreeText("notes")}; }

// The receipt's columns as the single read returns them.
struct GRRow {
  int64_t id = 0;
  std::string gr_number;
  int64_t purchase_order_id = 0;
  int64_t warehouse_id = 0;
  std::optional<int64_t> received_by;
  std::string received_date;
  std::optional<std::string> notes;
  std::string status;
  TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(GRRow, (),
                      (id, gr_number, purchase_order_id, warehouse_id, received_by, received_date,
                       notes, status, created_at))

struct GRListRow : GRRow {
  std::string po_number;
  std::string supplier_name;
  std::string warehouse_name;
};
// The base goes in the second argument, and its members are reached through GRRow's own
// description. Listing them again here would describe them twice.
BOOST_DESCRIBE_STRUCT(GRListRow, (GRRow), (po_number, supplier_name, warehouse_name))

struct GRItemRow {
  int64_t id = 0;
  int64_t goods_receipt_id = 0;
  // Null is kept apart from a real id at this level; the answer type turns it into 0.
  std::optional<int64_t> purchase_order_item_id;
  int64_t product_id = 0;
  Decimal quantity_ordered;
  Decimal quantity_received;
  Decimal quantity_rejected;
  std::optional<std::string> defect_notes;
  std::optional<std::string> batch_number;
  std::string expired_date;  // "" when null
  std::string product_code;
  std::string product_name;
};
BOOST_DESCRIBE_STRUCT(GRItemRow, (),
                      (id, goods_receipt_id, purchase_order_item_id, product_id, quantity_ordered,
                       quantity_received, quantity_rejected, defect_notes, batch_number,
                       expired_date, product_code, product_name))

struct GRParams {
  std::string gr_number;
  int64_t purchase_order_id = 0;
  int64_t warehouse_id = 0;
  std::optional<int64_t> received_by;
  std::string received_date;  // YYYY-MM-DD
  std::optional<std::string> notes;
  std::string status;
};

// The receipt must be inserted first, because its new id fills goods_receipt_id. The line's own
// new id is needed in turn for the stock movement, whose name is built from both.
struct GRItemParams {
  int64_t goods_receipt_id = 0;
  int64_t purchase_order_item_id = 0;
  int64_t product_id = 0;
  Decimal quantity_ordered;
  Decimal quantity_received;
  Decimal quantity_rejected;
  std::optional<std::string> batch_number;
  std::optional<std::string> expired_date;  // null for absent or empty text
  std::optional<std::string> defect_notes;
};

// What the receipt insert hands back. The id is what ties the lines and the stock movements to the
// receipt.
struct GRCreated {
  int64_t id = 0;
  TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(GRCreated, (), (id, created_at))

struct GRPage {
  std::vector<GRListRow> rows;
  // Counts every receipt that matches the filter, not just the rows held here: with 45 matches and
  // 20 per page, page 3 has 5 rows and a total of 45.
  int64_t total = 0;
};

// ---- purchase vouchers ----

inline constexpr std::string_view kVoucherAvailable = "available";
// The store's UpdateVoucherStatus changes a voucher only while it is available, so a used one
// cannot be taken a second time through it. Request words such as "paid" go through
// VoucherStatusOf before they are compared with these stored texts.
inline constexpr std::string_view kVoucherUsed = "used";

struct Voucher {
  int64_t id = 0;
  std::string voucher_number;
  std::string type;
  std::optional<std::string> description;
  std::string voucher_date;  // "" when the column is null
  Decimal amount;
  std::string status;
  std::optional<int64_t> created_by;
  std::optional<int64_t> supplier_id;
  std::optional<int64_t> po_id;
  std::string cash_account_code;  // "" when the column is null
  std::optional<TimePoint> printed_at;
  std::optional<int64_t> printed_by;
};
BOOST_DESCRIBE_STRUCT(Voucher, (),
                      (id, voucher_number, type, description, voucher_date, amount, status,
                       created_by, supplier_id, po_id, cash_account_code, printed_at, printed_by))

struct VoucherInput {
  std::optional<std::string> description;
  std::string voucher_date;
  std::optional<Decimal> amount;  // absent: 0
  std::string type;
  std::optional<std::string> status;
  // The supplier, order and cash account count when a voucher is created. The store's
  // UpdateVoucher writes only type, description, date, amount, status and updated_at, so an edit
  // does not carry these three to the row.
  std::optional<int64_t> supplier_id;
  std::optional<int64_t> po_id;
  std::string cash_account_code;
};
BOOST_DESCRIBE_STRUCT(VoucherInput, (),
                      (description, voucher_date, amount, type, status, supplier_id, po_id,
                       cash_account_code))
constexpr auto JSONRules(const VoucherInput*) {
  return std::array{jsonx::FreeText("description"), jsonx::Money("amount")};
}

// Holds the word as the client sent it, possibly an alias, so it is not yet fit to be stored.
struct VoucherStatusInput {
  std::string status;
};
BOOST_DESCRIBE_STRUCT(VoucherStatusInput, (), (status))

struct VoucherPrint {
  std::optional<TimePoint> printed_at;
  std::optional<int64_t> printed_by;
  bool already_printed = false;
};
BOOST_DESCRIBE_STRUCT(VoucherPrint, (), (printed_at, printed_by, already_printed))

struct VoucherRow {
  int64_t id = 0;
  std::string voucher_number;
  std::string type;
  std::optional<std::string> description;
  // Optional because this type is also the parameter of the store's insert and update, where an
  // absent date has to stay distinct from an empty text. The same holds for cash_account_code.
  std::optional<std::string> voucher_date;
  Decimal amount;
  std::string status;
  std::optional<int64_t> created_by;
  std::optional<int64_t> supplier_id;
  std::optional<int64_t> po_id;
  std::optional<std::string> cash_account_code;
  std::optional<TimePoint> printed_at;
  std::optional<int64_t> printed_by;
};
BOOST_DESCRIBE_STRUCT(VoucherRow, (),
                      (id, voucher_number, type, description, voucher_date, amount, status,
                       created_by, supplier_id, po_id, cash_account_code, printed_at, printed_by))

struct VoucherFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  // Starts as the request's word, but the store expects it already mapped to a stored status;
  // empty selects all vouchers.
  std::string status;
};

struct VoucherPage {
  std::vector<Voucher> items;
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t total = 0;
};

// ---- supplier debts ----

struct DebtRow {
  Decimal rejected_value;
  int64_t rejected_lines = 0;
  int64_t po_id = 0;
  std::string po_number;
  int64_t supplier_id = 0;
  std::string supplier_name;
  std::string order_date;
  std::optional<std::string> due_date;
  std::string status;
  Decimal total_amount;
  Decimal paid_amount;
  Decimal remaining_amount;
};
BOOST_DESCRIBE_STRUCT(DebtRow, (),
                      (rejected_value, rejected_lines, po_id, po_number, supplier_id,
                       supplier_name, order_date, due_date, status, total_amount, paid_amount,
                       remaining_amount))

struct DebtSummary {
  // The summary ignores the debt status filter, so narrowing the list by status leaves these
  // figures unchanged.
  Decimal total_amount;  // open debts
  Decimal total_paid;
  Decimal total_po;
  int64_t debt_count = 0;
  int64_t active_suppliers = 0;
};
BOOST_DESCRIBE_STRUCT(DebtSummary, (),
                      (total_amount, total_paid, total_po, debt_count, active_suppliers))

struct DebtFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t supplier_id = 0;
  std::string search;
  std::string due_date;
  std::string debt_status;
  // The store's ListDebts takes its ordering as a separate ListOrder argument. DebtSortKeys holds
  // the words accepted here.
  std::string sort_by;
  std::string sort_dir;
};

struct DebtPage {
  std::vector<DebtRow> rows;
  int64_t total = 0;
  // Its debt_count can differ from total above, since total follows the status filter and the
  // summary does not.
  DebtSummary summary;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The order is not named in the body; PayDebt receives its id as a separate argument. A payment
// without a voucher is valid input, hence the optional.
struct PayInput {
  Decimal amount;
  std::optional<int64_t> voucher_id;
};
BOOST_DESCRIBE_STRUCT(PayInput, (), (amount, voucher_id))
constexpr auto JSONRules(const PayInput*) { return std::array{jsonx::Money("amount")}; }

// Converters.
GoodsReceipt GRFromRow(const GRRow& row);
// GRListRow derives from GRRow, so passing a list row to GRFromRow also compiles, but the order
// number and both names are then lost. List rows need this overload by name.
GoodsReceipt GRFromListRow(const GRListRow& row);
GRItem GRItemFromRow(const GRItemRow& row);
// Null date and cash account become empty strings in the answer, while the other nullable columns
// stay optional.
Voucher VoucherFromRow(const VoucherRow& row);

}  // namespace purchasing

/*
 * Turns rows of orders, goods receipts and vouchers into the package's model objects. The three
 * order converters share one copy of the core columns and differ in what they add: the detail row
 * brings items, names, contact and print data, the list row only some of these, the locked row
 * none. Texts unwrapped with value_or become empty when the row has no value. Amounts are copied
 * as stored and not recomputed.
 */
#include <chrono>

#include "internal/purchasing/model.hpp"

namespace purchasing {
namespace {

// Each order converter runs this first, so a new core column is added here once; a field missed
// here keeps its PurchaseOrder default without any error.
void CopyCore(const OrderCore& row, PurchaseOrder& o) {
  o.id = row.id;
  o.po_number = row.po_number;
  o.supplier_id = row.supplier_id;
  o.warehouse_id = row.warehouse_id;
  o.created_by = row.created_by;
  o.order_date = row.order_date;
  o.expected_date = row.expected_date;
  o.due_date = row.due_date;
  o.status = row.status;
  o.subtotal = row.subtotal;
  o.tax_amount = row.tax_amount;
  o.discount_amount = row.discount_amount;
  o.total_amount = row.total_amount;
  o.paid_amount = row.paid_amount;
  o.remaining_amount = row.remaining_amount;
  o.notes = row.notes;
  o.created_at = row.created_at;
  o.updated_at = row.updated_at;
}

}  // namespace

PurchaseOrder OrderFromRow(const OrderRow& row, std::vector<POItem> items) {
  PurchaseOrder o;
  CopyCore(row, o);
  // The vector arrives by value, so a caller that moves it in hands the items over without a copy.
  o.items = std::move(items);
  o.supplier_name = row.supplier_name.value_or("");
  o.warehouse_name = row.warehouse_name.value_or("");
  o.supplier_address = row.supplier_address;
  o.supplier_phone = row.supplier_phone;
  o.supplier_email = row.supplier_email;
  o.created_by_name = row.created_by_name.value_or("");
  o.approved_by_name = row.approved_by_name.value_or("");
  o.approved_at = row.approved_at;
  o.print_count = row.print_count;
  o.printed_at = row.printed_at;
  o.printed_by_name = row.printed_by_name.value_or("");
  return o;
}

// Items, names and print data keep their defaults, which therefore say nothing about the stored
// order.
PurchaseOrder OrderFromLockedRow(const OrderCore& row) {
  PurchaseOrder o;
  CopyCore(row, o);
  return o;
}

// Leaves items, supplier contact data, creator and approver at their defaults. The floor turns a
// print time of 10:15:30.987 into 10:15:30, while OrderFromRow keeps the fraction.
PurchaseOrder OrderFromListRow(const ListRow& row) {
  PurchaseOrder o;
  CopyCore(row, o);
  o.supplier_name = row.supplier_name.value_or("");
  o.warehouse_name = row.warehouse_name.value_or("");
  o.print_count = row.print_count;
  // The list shows the stamp in whole seconds.
  if (row.printed_at) o.printed_at = std::chrono::floor<std::chrono::seconds>(*row.printed_at);
  return o;
}

}  // namespace purchasing

#include "internal/purchasing/payables_model.hpp"

namespace purchasing {

GoodsReceipt GRFromRow(const GRRow& row) {
  GoodsReceipt g;
  g.id = row.id;
  g.gr_number = row.gr_number;
  g.purchase_order_id = row.purchase_order_id;
  g.warehouse_id = row.warehouse_id;
  g.received_by = row.received_by;
  g.received_date = row.received_date;
  g.notes = row.notes;
  g.status = row.status;
  g.created_at = row.created_at;
  return g;
}

GoodsReceipt GRFromListRow(const GRListRow& row) {
  GoodsReceipt g = GRFromRow(row);
  g.po_number = row.po_number;
  g.supplier_name = row.supplier_name;
  g.warehouse_name = row.warehouse_name;
  return g;
}

GRItem GRItemFromRow(const GRItemRow& row) {
  GRItem i;
  i.id = row.id;
  i.goods_receipt_id = row.goods_receipt_id;
  // 0 stands for an item without an order line.
  i.purchase_order_item_id = row.purchase_order_item_id.value_or(0);
  i.product_id = row.product_id;
  i.quantity_ordered = row.quantity_ordered;
  i.quantity_received = row.quantity_received;
  i.quantity_rejected = row.quantity_rejected;
  i.defect_notes = row.defect_notes;
  i.batch_number = row.batch_number;
  // An empty date text leaves the field at its default instead of storing the empty text.
  if (!row.expired_date.empty()) i.expired_date = row.expired_date;
  i.product_code = row.product_code;
  i.product_name = row.product_name;
  return i;
}

Voucher VoucherFromRow(const VoucherRow& row) {
  Voucher v;
  v.id = row.id;
  v.voucher_number = row.voucher_number;
  v.type = row.type;
  v.description = row.description;
  v.voucher_date = row.voucher_date.value_or("");
  v.amount = row.amount;
  v.status = row.status;
  v.created_by = row.created_by;
  v.supplier_id = row.supplier_id;
  v.po_id = row.po_id;
  v.cash_account_code = row.cash_account_code.value_or("");
  v.printed_at = row.printed_at;
  v.printed_by = row.printed_by;
  return v;
}

}  // namespace purchasing

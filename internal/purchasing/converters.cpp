#include <chrono>

#include "internal/purchasing/model.hpp"

namespace purchasing {
namespace {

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

PurchaseOrder OrderFromLockedRow(const OrderCore& row) {
  PurchaseOrder o;
  CopyCore(row, o);
  return o;
}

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

-- At most one invoice per order.
CREATE UNIQUE INDEX invoices_sales_order_unique_idx
  ON invoices (sales_order_id) WHERE sales_order_id IS NOT NULL;

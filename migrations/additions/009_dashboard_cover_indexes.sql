-- The dashboards' figures and lists read from these instead of the tables:
-- each one holds the columns its statements sum, count or sort, so a month of
-- orders, the open invoices or today's visits are read from the index alone.
-- Orders by date with what the month's and today's sales and the sales trend
-- sum.
CREATE INDEX IF NOT EXISTS sales_orders_date_cover_idx ON sales_orders (order_date)
  INCLUDE (status, total_amount);
-- Open orders, newest first: their count and the active-order list.
CREATE INDEX IF NOT EXISTS sales_orders_open_created_idx ON sales_orders (created_at DESC, id DESC)
  WHERE status IN ('draft', 'pending_approval', 'confirmed', 'picking', 'shipped');
-- The month's lines with what category sales and top products sum.
CREATE INDEX IF NOT EXISTS sales_order_items_order_cover_idx ON sales_order_items (sales_order_id)
  INCLUDE (product_id, quantity, subtotal);
-- Open invoices in the pending list's order, with what receivables sum.
CREATE INDEX IF NOT EXISTS invoices_open_due_idx ON invoices (due_date ASC NULLS LAST, id DESC)
  INCLUDE (remaining_amount) WHERE status IN ('unpaid', 'partial');
-- The month's invoiced customers.
CREATE INDEX IF NOT EXISTS invoices_date_cover_idx ON invoices (invoice_date) INCLUDE (customer_id, status);
-- Payments by date with their amounts: the month's and the year's cash flow.
CREATE INDEX IF NOT EXISTS payments_date_amount_idx ON payments (payment_date) INCLUDE (amount);
-- Today's visits.
CREATE INDEX IF NOT EXISTS sales_visits_date_idx ON sales_visits (visit_date) INCLUDE (status, sales_id);
-- Live customers by creation time: the month's new and existing customers.
CREATE INDEX IF NOT EXISTS customers_live_created_idx ON customers (created_at) WHERE deleted_at IS NULL;

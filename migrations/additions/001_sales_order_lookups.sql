-- The return and pickup lookups find an order by its whole number, ignoring
-- case and surrounding blanks; the expression is the one they compare.
CREATE INDEX IF NOT EXISTS sales_orders_so_number_folded_idx
  ON sales_orders (lower(btrim(so_number, E' \t\n\r\f\013')));
-- The orders waiting for approval, newest first, for the notification list:
-- few, and otherwise reached by walking past every newer order.
CREATE INDEX IF NOT EXISTS sales_orders_awaiting_approval_idx ON sales_orders (created_at DESC)
  WHERE status IN ('pending_approval', 'blocked_overdue');

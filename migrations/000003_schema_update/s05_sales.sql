-- The return and pickup lookups find an order by its whole number, ignoring
-- case and surrounding blanks; the expression is the one they compare.
CREATE INDEX sales_orders_so_number_folded_idx
  ON sales_orders (lower(btrim(so_number, E' \t\n\r\f\013')));

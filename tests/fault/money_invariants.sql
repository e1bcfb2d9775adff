-- Money and stock that must hold after any interleaving of sales, gateway
-- settlements, payments, returns and voids. One row per breach; no rows
-- means every invariant holds. Run by make fault and by the race tests.
--
-- 1. An invoice's payments never exceed its total and add up to its paid
--    amount. A cash-on-delivery order settled at delivery marks its invoice
--    paid without a payment row; such an invoice (paid, delivered order, no
--    payment at all) is left out of the sum check.
SELECT 'invoice ' || i.id || ': payments ' || COALESCE(p.sum, 0) || ', paid_amount '
       || i.paid_amount || ', total ' || i.total_amount AS breach
FROM invoices i
LEFT JOIN (SELECT payable_id, sum(amount) AS sum FROM payments
           WHERE payable_type = 'App\Models\Invoice' GROUP BY payable_id) p
  ON p.payable_id = i.id
LEFT JOIN sales_orders so ON so.id = i.sales_order_id
WHERE COALESCE(p.sum, 0) > i.total_amount
   OR (COALESCE(p.sum, 0) <> i.paid_amount
       AND NOT (p.sum IS NULL AND i.status = 'paid' AND so.status = 'delivered'))
UNION ALL
-- 2. An order never refunds more than was paid on it.
SELECT 'order ' || so.id || ': refunds ' || r.sum || ' above paid ' || so.paid_amount
FROM sales_orders so
JOIN (SELECT sales_order_id, sum(refund_amount) AS sum FROM sales_returns
      WHERE status = 'completed' GROUP BY sales_order_id) r ON r.sales_order_id = so.id
WHERE r.sum > so.paid_amount
UNION ALL
-- 3. A stock row's on-hand quantity is where its movements leave it: the
--    quantity before the first movement plus every movement's change.
SELECT 'stock ' || s.product_id || '/' || s.warehouse_id || ': on hand ' || s.quantity
       || ', movements give ' || (m.first_before + m.delta)
FROM stocks s
JOIN (SELECT DISTINCT ON (product_id, warehouse_id) product_id, warehouse_id,
             quantity_before AS first_before,
             sum(quantity_after - quantity_before) OVER (PARTITION BY product_id, warehouse_id)
               AS delta
      FROM stock_movements ORDER BY product_id, warehouse_id, id) m
  USING (product_id, warehouse_id)
WHERE s.quantity <> m.first_before + m.delta;

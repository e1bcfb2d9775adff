-- Money and stock that must hold after any interleaving of sales, gateway
-- settlements, payments, returns and voids. One row per breach; no rows
-- means every invariant holds. Run by make fault and by the race tests.
--
-- 1. Every invoice's paid amount is the sum of its payments (none: 0), and
--    its payments never exceed its total. Payments point at an invoice under
--    either form of the kind.
SELECT 'invoice ' || i.id || ': payments ' || COALESCE(p.sum, 0) || ', paid_amount '
       || i.paid_amount || ', total ' || i.total_amount AS breach
FROM invoices i
LEFT JOIN (SELECT payable_id, sum(amount) AS sum FROM payments
           WHERE payable_type IN ('App\Models\Invoice', 'invoice') GROUP BY payable_id) p
  ON p.payable_id = i.id
WHERE COALESCE(p.sum, 0) > i.total_amount
   OR COALESCE(p.sum, 0) <> i.paid_amount
UNION ALL
-- 2. An order never refunds more than was paid on it.
SELECT 'order ' || so.id || ': refunds ' || r.sum || ' above paid ' || so.paid_amount
FROM sales_orders so
JOIN (SELECT sales_order_id, sum(refund_amount) AS sum FROM sales_returns
      WHERE status = 'completed' GROUP BY sales_order_id) r ON r.sales_order_id = so.id
WHERE r.sum > so.paid_amount
UNION ALL
-- 3. Every stock row holds what its movements put there, counted from zero:
--    a movement adds its quantity when it raises the row and takes it away
--    when it lowers it. A row without movements holds 0, and no movement
--    names a pair without a row.
SELECT 'stock ' || COALESCE(s.product_id, m.product_id) || '/'
       || COALESCE(s.warehouse_id, m.warehouse_id) || ': on hand '
       || COALESCE(s.quantity::text, 'no row') || ', movements give ' || COALESCE(m.sum, 0)
FROM stocks s
FULL JOIN (SELECT product_id, warehouse_id,
                  sum(CASE WHEN quantity_after < quantity_before THEN -quantity ELSE quantity END)
                    AS sum
           FROM stock_movements GROUP BY product_id, warehouse_id) m
  USING (product_id, warehouse_id)
WHERE s.id IS NULL OR s.quantity <> COALESCE(m.sum, 0)
UNION ALL
-- 4. A movement's quantity is the size of the change it records.
SELECT 'movement ' || id || ': quantity ' || quantity || ', before ' || quantity_before
       || ', after ' || quantity_after
FROM stock_movements
WHERE quantity <> abs(quantity_after - quantity_before)
UNION ALL
-- 5. A till sale is paid once: no more than one payment of it takes money in
--    (a void pays back with a payment below zero), and a sale that holds a
--    paid amount has that payment.
SELECT 'till sale ' || so.id || ': ' || COALESCE(p.n, 0) || ' payments in, paid_amount '
       || so.paid_amount
FROM sales_orders so
LEFT JOIN (SELECT i.sales_order_id, count(*) AS n FROM payments pay
           JOIN invoices i ON i.id = pay.payable_id
           WHERE pay.payable_type IN ('App\Models\Invoice', 'invoice') AND pay.amount > 0
           GROUP BY i.sales_order_id) p ON p.sales_order_id = so.id
WHERE so.order_type = 'pos'
  AND (COALESCE(p.n, 0) > 1 OR (so.paid_amount > 0 AND COALESCE(p.n, 0) = 0))
UNION ALL
-- 6. An order with an invoice holds as paid what the payments of its
--    invoices add up to.
SELECT 'order ' || so.id || ': paid_amount ' || so.paid_amount || ', payments of its invoices '
       || COALESCE(p.sum, 0)
FROM sales_orders so
LEFT JOIN (SELECT i.sales_order_id, sum(pay.amount) AS sum FROM payments pay
           JOIN invoices i ON i.id = pay.payable_id
           WHERE pay.payable_type IN ('App\Models\Invoice', 'invoice')
           GROUP BY i.sales_order_id) p ON p.sales_order_id = so.id
WHERE so.paid_amount <> COALESCE(p.sum, 0)
  AND EXISTS (SELECT 1 FROM invoices i WHERE i.sales_order_id = so.id);

-- Sales order statuses reconciled once from their delivery orders: an order
-- with a delivery order on the road is shipped (unless already delivered), an
-- order with a delivered or completed delivery order is delivered. Touches
-- nothing on a new database.
UPDATE sales_orders so SET status = 'shipped', updated_at = now()
WHERE so.status <> 'delivered'
  AND EXISTS (SELECT 1 FROM delivery_orders d
              WHERE d.sales_order_id = so.id AND d.status = 'in_transit');

UPDATE sales_orders so SET status = 'delivered', updated_at = now()
WHERE EXISTS (SELECT 1 FROM delivery_orders d
              WHERE d.sales_order_id = so.id AND d.status IN ('delivered', 'completed'));

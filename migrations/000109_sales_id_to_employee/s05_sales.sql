-- The sales person of an order is an employee, never a user. Ids stored as
-- user ids are moved to the employee linked to that user. An id that cannot
-- be moved but names an employee who is not that same user's own was a user
-- id too and is cleared; what then names no employee is cleared so that the
-- reference holds.
UPDATE sales_orders so
   SET sales_id = NULL
 WHERE so.sales_id IS NOT NULL
   AND NOT EXISTS (SELECT 1 FROM employees e WHERE e.user_id = so.sales_id AND e.id <> so.sales_id)
   AND EXISTS (SELECT 1 FROM employees e
                WHERE e.id = so.sales_id AND e.user_id IS DISTINCT FROM so.sales_id);
UPDATE sales_orders so
   SET sales_id = e.id
  FROM employees e
 WHERE e.user_id = so.sales_id AND e.id <> so.sales_id;
UPDATE sales_orders so
   SET sales_id = NULL
 WHERE so.sales_id IS NOT NULL
   AND NOT EXISTS (SELECT 1 FROM employees e WHERE e.id = so.sales_id);
ALTER TABLE sales_orders
  ADD CONSTRAINT sales_orders_sales_id_fkey FOREIGN KEY (sales_id) REFERENCES employees (id);

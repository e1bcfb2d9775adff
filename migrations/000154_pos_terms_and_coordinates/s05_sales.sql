-- A till sale is paid at once: no credit days.
UPDATE sales_orders SET payment_terms = 0 WHERE order_type = 'pos' AND payment_terms <> 0;

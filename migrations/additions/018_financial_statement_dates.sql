-- The financial statements read payments, purchase orders and the cash book
-- by date over one year, and the opening cash before it; without these the
-- reads walk every row the company ever booked.
CREATE INDEX IF NOT EXISTS payments_payment_date_idx ON payments (payment_date);
CREATE INDEX IF NOT EXISTS purchase_orders_order_date_idx ON purchase_orders (order_date);
CREATE INDEX IF NOT EXISTS cashflows_transaction_date_idx ON cashflows (transaction_date);

-- Credit days fixed when the order is written, so later changes to the
-- customer do not touch it; 0 means due at once.
ALTER TABLE sales_orders ADD COLUMN payment_terms integer NOT NULL DEFAULT 0;

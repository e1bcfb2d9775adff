-- Where a regular order came from: new outlet, sales visit or office.
ALTER TABLE sales_orders
  ADD COLUMN source_type text
    CONSTRAINT sales_orders_source_type_check CHECK (source_type IN ('NOO', 'EC', 'AO'));
CREATE INDEX sales_orders_source_type_idx ON sales_orders (source_type);

-- The unit sold and its factor, kept on the line so that returns and audits
-- replay the pricing of the sale.
ALTER TABLE sales_order_items
  ADD COLUMN product_unit_id   bigint        REFERENCES product_units (id),
  ADD COLUMN unit_id           bigint        REFERENCES units (id),
  ADD COLUMN unit_name         text          NOT NULL DEFAULT '',
  ADD COLUMN unit_symbol       text          NOT NULL DEFAULT '',
  ADD COLUMN conversion_factor numeric(14,4) NOT NULL DEFAULT 1
    CONSTRAINT sales_order_items_conversion_factor_check CHECK (conversion_factor > 0),
  ADD COLUMN base_quantity     numeric(14,4) NOT NULL DEFAULT 0
    CONSTRAINT sales_order_items_base_quantity_check CHECK (base_quantity >= 0),
  ADD COLUMN min_purchase      numeric(12,4) NOT NULL DEFAULT 1
    CONSTRAINT sales_order_items_min_purchase_check CHECK (min_purchase > 0);
CREATE INDEX sales_order_items_product_unit_idx ON sales_order_items (product_unit_id);

-- Lines written before the snapshot existed were sold in the base unit.
UPDATE sales_order_items i
   SET unit_id = p.unit_id,
       unit_name = COALESCE(u.name, ''),
       unit_symbol = COALESCE(u.symbol, ''),
       conversion_factor = 1,
       base_quantity = i.quantity,
       min_purchase = 1
  FROM products p
  LEFT JOIN units u ON u.id = p.unit_id
 WHERE p.id = i.product_id;

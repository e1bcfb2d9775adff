-- Whether a returned line came back good or damaged, and whether it went
-- back into stock.
ALTER TABLE sales_return_items
  ADD COLUMN IF NOT EXISTS condition text    NOT NULL DEFAULT 'good'
    CONSTRAINT sales_return_items_condition_check CHECK (condition IN ('good', 'damaged')),
  ADD COLUMN IF NOT EXISTS restocked boolean NOT NULL DEFAULT false;

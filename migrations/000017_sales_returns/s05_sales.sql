-- Goods that come back from a sales order: one immutable return per event,
-- with the order lines returned and the refund each earns.
CREATE TABLE sales_returns (
  id             bigserial     PRIMARY KEY,
  return_number  text          NOT NULL CONSTRAINT sales_returns_return_number_key UNIQUE,
  sales_order_id bigint        NOT NULL REFERENCES sales_orders (id),
  customer_id    bigint        NOT NULL REFERENCES customers (id),
  warehouse_id   bigint        REFERENCES warehouses (id),
  return_date    date          NOT NULL DEFAULT CURRENT_DATE,
  refund_amount  numeric(15,2) NOT NULL DEFAULT 0,
  refund_method  text          NOT NULL DEFAULT 'cash'
                   CONSTRAINT sales_returns_refund_method_check
                   CHECK (refund_method IN ('cash', 'transfer', 'store_credit')),
  status         text          NOT NULL DEFAULT 'completed'
                   CONSTRAINT sales_returns_status_check CHECK (status IN ('completed', 'cancelled')),
  reason         text,
  created_by     bigint        REFERENCES users (id),
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_sales_returns_order ON sales_returns (sales_order_id);
CREATE INDEX idx_sales_returns_customer ON sales_returns (customer_id);

CREATE TABLE sales_return_items (
  id                  bigserial     PRIMARY KEY,
  sales_return_id     bigint        NOT NULL REFERENCES sales_returns (id),
  sales_order_item_id bigint        NOT NULL REFERENCES sales_order_items (id),
  product_id          bigint        NOT NULL REFERENCES products (id),
  quantity            numeric(12,2) NOT NULL
                        CONSTRAINT sales_return_items_quantity_check CHECK (quantity > 0),
  unit_price          numeric(15,2) NOT NULL DEFAULT 0,
  refund_amount       numeric(15,2) NOT NULL DEFAULT 0,
  reason              text,
  created_at          timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_sales_return_items_return ON sales_return_items (sales_return_id);
-- Serves the remaining-quantity sum of an order line.
CREATE INDEX idx_sales_return_items_order_item ON sales_return_items (sales_order_item_id);

-- The closed-shift guard comes with the cashier schema of a later version,
-- which attaches it here itself; where it already exists, attach it now.
DO $$
BEGIN
  IF to_regproc('guard_shift_financial_write') IS NOT NULL
     AND NOT EXISTS (SELECT 1 FROM pg_trigger
                     WHERE tgname = 'sales_return_shift_open_guard'
                       AND tgrelid = 'sales_returns'::regclass) THEN
    CREATE TRIGGER sales_return_shift_open_guard
      BEFORE INSERT ON sales_returns
      FOR EACH ROW EXECUTE FUNCTION guard_shift_financial_write();
  END IF;
END
$$;

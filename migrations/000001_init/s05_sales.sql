-- Sales orders and their lines. Every sale is one order, whatever the
-- channel; the columns added by later versions complete the shape.
CREATE TABLE sales_orders (
  id               bigserial     PRIMARY KEY,
  so_number        varchar(50)   NOT NULL CONSTRAINT sales_orders_so_number_key UNIQUE,
  customer_id      bigint        NOT NULL REFERENCES customers (id),
  warehouse_id     bigint        REFERENCES warehouses (id),
  sales_id         bigint,
  order_date       date          NOT NULL,
  delivery_date    date,
  status           text          NOT NULL DEFAULT 'draft'
                     CONSTRAINT sales_orders_status_check
                     CHECK (status IN ('draft', 'pending_approval', 'confirmed', 'picking',
                                       'shipped', 'delivered', 'invoiced', 'paid', 'cancelled')),
  order_type       text          NOT NULL DEFAULT 'regular'
                     CONSTRAINT sales_orders_order_type_check
                     CHECK (order_type IN ('regular', 'pos', 'consignment', 'ecommerce')),
  subtotal         numeric(15,2) NOT NULL DEFAULT 0,
  tax_amount       numeric(15,2) NOT NULL DEFAULT 0,
  discount_amount  numeric(15,2) NOT NULL DEFAULT 0,
  total_amount     numeric(15,2) NOT NULL DEFAULT 0,
  paid_amount      numeric(15,2) NOT NULL DEFAULT 0,
  remaining_amount numeric(15,2) NOT NULL DEFAULT 0,
  shipping_cost    numeric(15,2) NOT NULL DEFAULT 0,
  -- Carries the pickup marker ("ambil sendiri", "ambil di toko").
  shipping_address text,
  -- Carries the payment method tag "[Metode: ...]" at its head.
  notes            text,
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX sales_orders_customer_status_date_idx
  ON sales_orders (customer_id, status, order_date);
CREATE INDEX sales_orders_warehouse_idx ON sales_orders (warehouse_id);
CREATE INDEX sales_orders_sales_idx ON sales_orders (sales_id);

-- Lines are inserted with their order and only ever removed all at once.
CREATE TABLE sales_order_items (
  id               bigserial     PRIMARY KEY,
  sales_order_id   bigint        NOT NULL REFERENCES sales_orders (id) ON DELETE CASCADE,
  product_id       bigint        NOT NULL REFERENCES products (id),
  quantity         numeric(12,2) NOT NULL,
  unit_price       numeric(15,2) NOT NULL DEFAULT 0,
  discount_percent numeric(5,2)  NOT NULL DEFAULT 0,
  discount_amount  numeric(15,2) NOT NULL DEFAULT 0,
  subtotal         numeric(15,2) NOT NULL DEFAULT 0
);

-- Single-use money vouchers. A sale keeps only the discount, never a
-- reference to the voucher it used.
CREATE TABLE sales_vouchers (
  id             bigserial     PRIMARY KEY,
  voucher_number text          NOT NULL CONSTRAINT sales_vouchers_voucher_number_key UNIQUE,
  type           text          NOT NULL
                   CONSTRAINT sales_vouchers_type_check
                   CHECK (type IN ('promotion', 'member_discount', 'sales_voucher')),
  description    text,
  voucher_date   date          NOT NULL DEFAULT CURRENT_DATE,
  amount         numeric(12,2) NOT NULL CONSTRAINT sales_vouchers_amount_check CHECK (amount >= 0),
  status         text          NOT NULL DEFAULT 'available'
                   CONSTRAINT sales_vouchers_status_check
                   CHECK (status IN ('available', 'used', 'expired')),
  created_by     bigint        REFERENCES users (id),
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now(),
  -- No value: the voucher never expires by date.
  expired_at     date
);
CREATE INDEX idx_sales_vouchers_status ON sales_vouchers (status);
CREATE INDEX idx_sales_vouchers_expired ON sales_vouchers (expired_at);

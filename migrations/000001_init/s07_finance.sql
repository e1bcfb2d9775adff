-- Invoices bill one sales order each; the gateway columns are added by the
-- sales fragments of later versions.
CREATE TABLE invoices (
  id               bigserial     PRIMARY KEY,
  invoice_number   varchar(50)   NOT NULL CONSTRAINT invoices_invoice_number_key UNIQUE,
  sales_order_id   bigint        REFERENCES sales_orders (id),
  customer_id      bigint        NOT NULL REFERENCES customers (id),
  invoice_date     date          NOT NULL,
  due_date         date          NOT NULL,
  status           text          NOT NULL DEFAULT 'unpaid'
                     CONSTRAINT invoices_status_check
                     CHECK (status IN ('unpaid', 'partial', 'paid', 'overdue', 'cancelled')),
  subtotal         numeric(15,2) NOT NULL DEFAULT 0,
  tax_amount       numeric(15,2) NOT NULL DEFAULT 0,
  total_amount     numeric(15,2) NOT NULL DEFAULT 0,
  paid_amount      numeric(15,2) NOT NULL DEFAULT 0,
  remaining_amount numeric(15,2) NOT NULL DEFAULT 0,
  notes            text,
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX invoices_customer_status_due_idx ON invoices (customer_id, status, due_date);
CREATE INDEX idx_invoices_customer_id ON invoices (customer_id, id DESC);

-- The single store of received money. The payable is named by kind and id,
-- without a foreign key: it may be an invoice, an order or a galon sale.
CREATE TABLE payments (
  id               bigserial     PRIMARY KEY,
  payment_number   varchar(50)   NOT NULL CONSTRAINT payments_payment_number_key UNIQUE,
  payable_type     text          NOT NULL,
  payable_id       bigint        NOT NULL,
  payment_date     date          NOT NULL,
  amount           numeric(15,2) NOT NULL DEFAULT 0,
  payment_method   text          NOT NULL
                     CONSTRAINT payments_payment_method_check
                     CHECK (payment_method IN ('cash', 'transfer', 'giro', 'cheque', 'qris',
                                               'kartu')),
  bank_name        varchar(100),
  bank_account     varchar(50),
  reference_number varchar(100),
  notes            text,
  created_by       bigint        REFERENCES users (id),
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX payments_payable_idx ON payments (payable_type, payable_id);
-- The newest-first walk of the payment lists.
CREATE INDEX idx_payments_created_id ON payments (created_at, id DESC);

-- The order transitions that invoicing makes (raising an invoice, and putting
-- the order back when that invoice is deleted), with the invoice as reference.
CREATE TABLE sales_order_status_history (
  id             bigserial   PRIMARY KEY,
  sales_order_id bigint      NOT NULL REFERENCES sales_orders (id),
  from_status    text        NOT NULL
                   CONSTRAINT sales_order_status_history_from_status_check
                   CHECK (from_status IN ('draft', 'pending_approval', 'confirmed', 'picking',
                                          'shipped', 'delivered', 'invoiced', 'paid',
                                          'cancelled')),
  to_status      text        NOT NULL
                   CONSTRAINT sales_order_status_history_to_status_check
                   CHECK (to_status IN ('draft', 'pending_approval', 'confirmed', 'picking',
                                        'shipped', 'delivered', 'invoiced', 'paid',
                                        'cancelled')),
  reason         text        NOT NULL,
  reference_type text,
  reference_id   bigint,
  changed_by     bigint      REFERENCES users (id),
  created_at     timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX sales_order_status_history_order_idx
  ON sales_order_status_history (sales_order_id, id DESC);
CREATE INDEX sales_order_status_history_reference_idx
  ON sales_order_status_history (reference_type, reference_id, id DESC);

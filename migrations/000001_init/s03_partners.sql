-- Customers. The code stays unique over soft-deleted rows too. A login user
-- has at most one customer (deleted rows included); the reference to
-- employees is added by the human-resources fragment of this version.
CREATE TABLE customers (
  id                 bigserial     PRIMARY KEY,
  code               varchar(30)   NOT NULL UNIQUE,
  name               varchar(255)  NOT NULL,
  contact_person     varchar(255),
  phone              varchar(20),
  email              varchar(255),
  address            text,
  city               varchar(100),
  tax_number         varchar(50),
  credit_limit       numeric(15,2) NOT NULL DEFAULT 0,
  payment_terms      integer       NOT NULL DEFAULT 30,
  customer_type      text          NOT NULL DEFAULT 'retail'
                       CHECK (customer_type IN ('retail', 'wholesale', 'distributor')),
  assigned_sales_id  bigint,
  is_active          boolean       NOT NULL DEFAULT true,
  deleted_at         timestamptz,
  created_at         timestamptz   NOT NULL DEFAULT now(),
  updated_at         timestamptz   NOT NULL DEFAULT now(),
  user_id            bigint        REFERENCES users (id),
  is_ecommerce_admin boolean       NOT NULL DEFAULT false,
  latitude           numeric(10,7),
  longitude          numeric(11,7),
  delivery_note      text,
  kecamatan          varchar(100),
  kelurahan          varchar(100),
  desa               varchar(100),
  CONSTRAINT customers_lat_check CHECK (latitude IS NULL OR latitude BETWEEN -90 AND 90),
  CONSTRAINT customers_lng_check CHECK (longitude IS NULL OR longitude BETWEEN -180 AND 180)
);
CREATE UNIQUE INDEX idx_customers_user_id ON customers (user_id) WHERE user_id IS NOT NULL;
-- Read on every sign-in and authenticated request (application access).
CREATE INDEX idx_customers_ecom_admin ON customers (user_id) WHERE is_ecommerce_admin;
CREATE INDEX idx_customers_name ON customers (name);
CREATE INDEX idx_customers_kecamatan ON customers (kecamatan);
CREATE INDEX idx_customers_kelurahan ON customers (kelurahan);
CREATE INDEX idx_customers_desa ON customers (desa);

-- Suppliers. Like customers they are only ever stamped as deleted, so every
-- purchase order, advance and voucher keeps its supplier and a code once used
-- stays taken.
CREATE TABLE suppliers (
  id             bigserial     PRIMARY KEY,
  code           varchar(30)   NOT NULL UNIQUE,
  name           varchar(255)  NOT NULL,
  contact_person varchar(255),
  phone          varchar(20),
  email          varchar(255),
  address        text,
  city           varchar(100),
  tax_number     varchar(50),
  bank_name      varchar(100),
  bank_account   varchar(50),
  credit_limit   numeric(15,2) NOT NULL DEFAULT 0,
  payment_terms  integer       NOT NULL DEFAULT 30,
  is_active      boolean       NOT NULL DEFAULT true,
  deleted_at     timestamptz,
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now()
);

-- Product catalogue: categories, units of measure and products. Categories and
-- units are deleted for good, and only while no product row (stamped ones
-- included) names them, so their references declare no delete action.
CREATE TABLE categories (
  id          bigserial    PRIMARY KEY,
  name        varchar(100) NOT NULL UNIQUE,
  description text,
  is_active   boolean      NOT NULL DEFAULT true,
  created_at  timestamptz  NOT NULL DEFAULT now(),
  updated_at  timestamptz  NOT NULL DEFAULT now()
);

CREATE TABLE units (
  id          bigserial   PRIMARY KEY,
  name        varchar(50) NOT NULL UNIQUE,
  symbol      varchar(20),
  description text,
  created_at  timestamptz NOT NULL DEFAULT now(),
  updated_at  timestamptz NOT NULL DEFAULT now()
);

-- Products are only ever stamped as deleted, so the code stays unique over
-- stamped rows as well and every reference to a product stays valid.
-- current_stock is kept for the earlier schema; nothing reads or writes it.
CREATE TABLE products (
  id             bigserial     PRIMARY KEY,
  code           varchar(50)   NOT NULL UNIQUE,
  name           varchar(200)  NOT NULL,
  description    text,
  category_id    bigint        REFERENCES categories (id),
  unit_id        bigint        REFERENCES units (id),
  purchase_price numeric(15,2) NOT NULL DEFAULT 0,
  selling_price  numeric(15,2) NOT NULL DEFAULT 0,
  current_stock  integer       NOT NULL DEFAULT 0,
  min_stock      numeric(12,4) NOT NULL DEFAULT 0,
  is_active      boolean       NOT NULL DEFAULT true,
  image          varchar(255),
  deleted_at     timestamptz,
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now()
);

-- Brands: names are unique exactly here; the service also refuses names that
-- differ only in letter case.
CREATE TABLE brands (
  id          bigserial   PRIMARY KEY,
  name        text        NOT NULL,
  description text        NOT NULL DEFAULT '',
  is_active   boolean     NOT NULL DEFAULT true,
  created_at  timestamptz NOT NULL DEFAULT now(),
  updated_at  timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT brands_name_key UNIQUE (name),
  CONSTRAINT brands_name_check CHECK (btrim(name) <> '')
);

ALTER TABLE products ADD COLUMN brand_id bigint REFERENCES brands (id);
CREATE INDEX products_brand_idx ON products (brand_id);

-- The units a product sells in. The base row always has factor 1, and the
-- partial unique index is the last guard of "one base per product" when two
-- switches race.
CREATE TABLE product_units (
  id                bigserial     PRIMARY KEY,
  product_id        bigint        NOT NULL REFERENCES products (id) ON DELETE CASCADE,
  unit_id           bigint        NOT NULL REFERENCES units (id),
  conversion_factor numeric(14,4) NOT NULL DEFAULT 1,
  selling_price     numeric(15,2),
  min_purchase      numeric(12,4) NOT NULL DEFAULT 1,
  is_base           boolean       NOT NULL DEFAULT false,
  is_active         boolean       NOT NULL DEFAULT true,
  created_at        timestamptz   NOT NULL DEFAULT now(),
  updated_at        timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT product_units_product_id_unit_id_key UNIQUE (product_id, unit_id),
  CONSTRAINT product_units_conversion_factor_check CHECK (conversion_factor > 0),
  CONSTRAINT product_units_selling_price_check CHECK (selling_price IS NULL OR selling_price >= 0),
  CONSTRAINT product_units_min_purchase_check CHECK (min_purchase > 0),
  CONSTRAINT product_units_base_factor_check CHECK (NOT is_base OR conversion_factor = 1)
);
CREATE UNIQUE INDEX product_units_base_idx ON product_units (product_id) WHERE is_base;
CREATE INDEX product_units_product_idx ON product_units (product_id);

-- Scanned codes, unique over the whole catalogue (exact comparison). A code
-- may stand for one unit configuration of its product; at most one code per
-- product is primary.
CREATE TABLE product_barcodes (
  id              bigserial   PRIMARY KEY,
  product_id      bigint      NOT NULL REFERENCES products (id) ON DELETE CASCADE,
  product_unit_id bigint      REFERENCES product_units (id) ON DELETE CASCADE,
  barcode         text        NOT NULL,
  is_primary      boolean     NOT NULL DEFAULT false,
  created_at      timestamptz NOT NULL DEFAULT now(),
  updated_at      timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT product_barcodes_barcode_key UNIQUE (barcode),
  CONSTRAINT product_barcodes_barcode_check CHECK (btrim(barcode) <> '')
);
CREATE UNIQUE INDEX product_barcodes_primary_idx ON product_barcodes (product_id) WHERE is_primary;
CREATE INDEX product_barcodes_product_idx ON product_barcodes (product_id);

CREATE TABLE buyer_addresses (
  id                  bigserial        PRIMARY KEY,
  user_id             bigint           NOT NULL,
  label               varchar(100)     NOT NULL,
  contact_name        varchar(255)     NOT NULL,
  phone               varchar(50)      NOT NULL DEFAULT '',
  line1               text             NOT NULL,
  line2               text,
  city                varchar(150)     NOT NULL DEFAULT '',
  province            varchar(150),
  postal_code         varchar(20)      NOT NULL DEFAULT '',
  country             varchar(100)     NOT NULL DEFAULT 'Indonesia',
  latitude            double precision,
  longitude           double precision,
  is_default_shipping boolean          NOT NULL DEFAULT false,
  is_default_billing  boolean          NOT NULL DEFAULT false,
  created_at          timestamptz      NOT NULL DEFAULT now(),
  updated_at          timestamptz      NOT NULL DEFAULT now(),
  CONSTRAINT buyer_addresses_user_id_fkey
    FOREIGN KEY (user_id) REFERENCES users (id) ON DELETE CASCADE
);
CREATE INDEX idx_buyer_addresses_user_id ON buyer_addresses (user_id);
-- At most one default of each kind per user, also under concurrent writes.
CREATE UNIQUE INDEX uq_buyer_addresses_default_shipping
  ON buyer_addresses (user_id) WHERE is_default_shipping;
CREATE UNIQUE INDEX uq_buyer_addresses_default_billing
  ON buyer_addresses (user_id) WHERE is_default_billing;

-- The storefront cart: one cart per user, at most one line per product.
CREATE TABLE carts (
  id         bigserial   PRIMARY KEY,
  user_id    bigint      NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT carts_user_id_key UNIQUE (user_id)
);
CREATE INDEX idx_carts_user_id ON carts (user_id);

CREATE TABLE cart_items (
  id         bigserial     PRIMARY KEY,
  cart_id    bigint        NOT NULL REFERENCES carts (id) ON DELETE CASCADE,
  product_id bigint        NOT NULL REFERENCES products (id) ON DELETE CASCADE,
  quantity   numeric(12,4) NOT NULL CONSTRAINT cart_items_quantity_check CHECK (quantity > 0),
  created_at timestamptz   NOT NULL DEFAULT now(),
  updated_at timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT cart_items_cart_id_product_id_key UNIQUE (cart_id, product_id)
);
CREATE INDEX idx_cart_items_cart_id ON cart_items (cart_id);
CREATE INDEX idx_cart_items_product_id ON cart_items (product_id);

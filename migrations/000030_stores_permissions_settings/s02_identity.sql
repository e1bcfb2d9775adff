-- Grants per role code: an exact permission key, "*", or a prefix ending in
-- ".*". No foreign key to roles: built-in codes need no row there.
CREATE TABLE role_permissions (
  role       text        NOT NULL,
  permission text        NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (role, permission)
);

CREATE TABLE stores (
  id         bigserial   PRIMARY KEY,
  code       text        NOT NULL UNIQUE,
  name       text        NOT NULL,
  address    text,
  phone      text,
  is_active  boolean     NOT NULL DEFAULT true,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE store_users (
  store_id   bigint      NOT NULL REFERENCES stores (id) ON DELETE CASCADE,
  user_id    bigint      NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (store_id, user_id)
);
-- The store-scope loader reads memberships by user on every request.
CREATE INDEX idx_store_users_user ON store_users (user_id);

-- One JSON document per key.
CREATE TABLE app_settings (
  key        text        PRIMARY KEY,
  value      jsonb       NOT NULL,
  updated_at timestamptz NOT NULL DEFAULT now()
);

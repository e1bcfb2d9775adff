-- E-mail is unique byte for byte: addresses differing in case are different.
CREATE TABLE users (
  id                bigserial    PRIMARY KEY,
  name              varchar(255) NOT NULL,
  email             varchar(255) NOT NULL UNIQUE,
  email_verified_at timestamptz,
  password          varchar(255) NOT NULL,
  remember_token    varchar(100),
  role              text         NOT NULL DEFAULT 'employee',
  permissions       jsonb,
  is_active         boolean      NOT NULL DEFAULT true,
  last_login_at     timestamptz,
  avatar            varchar(255),
  created_at        timestamptz  NOT NULL DEFAULT now(),
  updated_at        timestamptz  NOT NULL DEFAULT now()
);

-- Only the SHA-256 digest of a token is stored. The owner is polymorphic, so
-- tokenable_id has no foreign key.
CREATE TABLE personal_access_tokens (
  id             bigserial    PRIMARY KEY,
  tokenable_type text         NOT NULL,
  tokenable_id   bigint       NOT NULL,
  name           varchar(255) NOT NULL,
  token          varchar(64)  NOT NULL UNIQUE,
  abilities      text,
  last_used_at   timestamptz,
  expires_at     timestamptz,
  created_at     timestamptz  NOT NULL DEFAULT now(),
  updated_at     timestamptz  NOT NULL DEFAULT now()
);
CREATE INDEX personal_access_tokens_tokenable_idx
  ON personal_access_tokens (tokenable_type, tokenable_id);

-- One pending reset per address; token holds the digest, never the token.
CREATE TABLE password_reset_tokens (
  email      varchar(255) PRIMARY KEY,
  token      varchar(255) NOT NULL,
  created_at timestamptz
);

CREATE TABLE roles (
  id         bigserial    PRIMARY KEY,
  name       varchar(255) NOT NULL,
  created_at timestamptz  NOT NULL DEFAULT now(),
  updated_at timestamptz  NOT NULL DEFAULT now()
);

-- No delete action on user_id: a user with audit rows cannot be deleted while
-- they remain.
CREATE TABLE activity_logs (
  id          bigserial   PRIMARY KEY,
  user_id     bigint      REFERENCES users (id),
  module      text,
  action      text,
  description text,
  model_type  text,
  model_id    bigint,
  old_values  jsonb,
  new_values  jsonb,
  ip_address  varchar(45),
  user_agent  text,
  created_at  timestamptz NOT NULL DEFAULT now(),
  updated_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX activity_logs_module_action_created_idx
  ON activity_logs (module, action, created_at);
CREATE INDEX activity_logs_model_idx ON activity_logs (model_type, model_id);

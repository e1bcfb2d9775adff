-- Push endpoints registered by the front ends, one row per user and endpoint.
CREATE TABLE push_subscriptions (
  id           bigserial   PRIMARY KEY,
  user_id      bigint      NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  endpoint     text        NOT NULL,
  p256dh       text        NOT NULL DEFAULT '',
  auth         text        NOT NULL DEFAULT '',
  device_token text        NOT NULL DEFAULT '',
  app          text        NOT NULL DEFAULT 'erp',
  user_agent   text        NOT NULL DEFAULT '',
  created_at   timestamptz NOT NULL DEFAULT now(),
  updated_at   timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT push_subscriptions_user_endpoint_key UNIQUE (user_id, endpoint)
);
CREATE INDEX idx_push_subscriptions_user_id ON push_subscriptions (user_id);
CREATE INDEX idx_push_subscriptions_app ON push_subscriptions (app);

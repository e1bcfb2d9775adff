-- The tier catalogue: what each membership tier is worth to pricing. The
-- minimums are kept and shown but no rule evaluates them.
CREATE TABLE membership_tiers (
  id             bigserial     PRIMARY KEY,
  code           text          NOT NULL UNIQUE,
  name           text          NOT NULL,
  discount_type  text          NOT NULL DEFAULT 'percentage'
                   CHECK (discount_type IN ('percentage', 'fixed')),
  discount_value numeric(14,2) NOT NULL DEFAULT 0,
  is_active      boolean       NOT NULL DEFAULT true,
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now(),
  min_orders     integer       NOT NULL DEFAULT 0,
  min_spend      numeric(14,2) NOT NULL DEFAULT 0
);

INSERT INTO membership_tiers (code, name, discount_type, discount_value, is_active) VALUES
  ('bronze', 'Bronze', 'percentage', 2, true),
  ('gold', 'Gold', 'percentage', 5, true),
  ('platinum', 'Platinum', 'percentage', 8, true)
ON CONFLICT (code) DO NOTHING;

INSERT INTO membership_tiers (code, name, discount_type, discount_value, is_active)
SELECT 'silver', 'Silver', 'percentage', 3.5, true
WHERE NOT EXISTS (SELECT 1 FROM membership_tiers WHERE code = 'silver');

UPDATE membership_tiers SET min_orders = 0, min_spend = 0 WHERE code = 'bronze';
UPDATE membership_tiers SET min_orders = 5, min_spend = 10000000 WHERE code = 'silver';
UPDATE membership_tiers SET min_orders = 15, min_spend = 50000000 WHERE code = 'gold';
UPDATE membership_tiers SET min_orders = 30, min_spend = 150000000 WHERE code = 'platinum';

-- Append-only: one row per creation and per edit of a tier. changed_by keeps
-- the user id without a reference, so the history outlives its users.
CREATE TABLE membership_tier_config_history (
  id                  bigserial     PRIMARY KEY,
  membership_tier_id  bigint        NOT NULL REFERENCES membership_tiers (id),
  from_discount_type  text,
  from_discount_value numeric(14,2),
  to_discount_type    text          NOT NULL,
  to_discount_value   numeric(14,2) NOT NULL,
  reason              text,
  changed_by          bigint,
  changed_at          timestamptz   NOT NULL DEFAULT now(),
  from_min_orders     integer,
  to_min_orders       integer,
  from_min_spend      numeric(14,2),
  to_min_spend        numeric(14,2)
);

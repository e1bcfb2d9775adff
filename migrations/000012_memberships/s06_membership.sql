-- Memberships: one per customer. Member numbers come from enrolment, buyer
-- registration and back-fills alike, and must be unique across all of them.
CREATE TABLE memberships (
  id            bigserial   PRIMARY KEY,
  member_number text        NOT NULL CONSTRAINT memberships_member_number_key UNIQUE,
  customer_id   bigint      NOT NULL REFERENCES customers (id),
  tier          text        NOT NULL
                  CONSTRAINT memberships_tier_check CHECK (tier IN ('bronze', 'gold', 'platinum')),
  joined_date   date        NOT NULL,
  is_active     boolean     NOT NULL DEFAULT true,
  notes         text,
  created_by    bigint      REFERENCES users (id),
  created_at    timestamptz NOT NULL DEFAULT now(),
  updated_at    timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX memberships_customer_idx ON memberships (customer_id);

-- Append-only: one row per tier assignment or change.
CREATE TABLE membership_tier_history (
  id            bigserial   PRIMARY KEY,
  membership_id bigint      NOT NULL REFERENCES memberships (id) ON DELETE CASCADE,
  from_tier     text
                  CONSTRAINT membership_tier_history_from_tier_check
                  CHECK (from_tier IS NULL OR from_tier IN ('bronze', 'gold', 'platinum')),
  to_tier       text        NOT NULL
                  CONSTRAINT membership_tier_history_to_tier_check
                  CHECK (to_tier IN ('bronze', 'gold', 'platinum')),
  reason        text        NOT NULL DEFAULT '',
  changed_by    bigint      REFERENCES users (id),
  created_at    timestamptz NOT NULL DEFAULT now(),
  CHECK (from_tier IS NULL OR from_tier <> to_tier)
);
CREATE INDEX membership_tier_history_membership_idx
  ON membership_tier_history (membership_id, id DESC);

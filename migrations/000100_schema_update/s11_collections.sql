-- Collection sheets (LHPP): one driver's delivery orders that a collector
-- works through. A sheet stores no money; rows are never deleted.
CREATE TABLE lhpp_groups (
  id          bigserial   PRIMARY KEY,
  lhpp_number text        NOT NULL CONSTRAINT lhpp_groups_lhpp_number_key UNIQUE,
  driver_id   bigint      NOT NULL REFERENCES users (id),
  lhpp_date   date        NOT NULL,
  status      text        NOT NULL DEFAULT 'active'
                CONSTRAINT lhpp_groups_status_check CHECK (status IN ('active', 'voided')),
  voided_at   timestamptz,
  voided_by   bigint      REFERENCES users (id),
  created_by  bigint      REFERENCES users (id),
  created_at  timestamptz NOT NULL DEFAULT now(),
  updated_at  timestamptz NOT NULL DEFAULT now(),
  assigned_to bigint      REFERENCES users (id),
  assigned_at timestamptz,
  CONSTRAINT lhpp_groups_status_voided_at_check
    CHECK ((status = 'voided') = (voided_at IS NOT NULL))
);
-- No unique key on (driver, date): two sheets of one driver and day are
-- valid until somebody merges them.
CREATE INDEX idx_lhpp_groups_driver_date ON lhpp_groups (driver_id, lhpp_date DESC);
CREATE INDEX idx_lhpp_groups_assigned_to ON lhpp_groups (assigned_to)
  WHERE assigned_to IS NOT NULL;

-- Membership: a delivery order is on at most one sheet. The service knows the
-- unique constraint by its name. The sheet reference does not cascade, so a
-- sheet with members cannot be deleted.
CREATE TABLE lhpp_group_items (
  id                bigserial   PRIMARY KEY,
  group_id          bigint      NOT NULL REFERENCES lhpp_groups (id),
  delivery_order_id bigint      NOT NULL REFERENCES delivery_orders (id) ON DELETE CASCADE,
  added_by          bigint      REFERENCES users (id),
  created_at        timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT lhpp_group_items_do_unique UNIQUE (delivery_order_id)
);
CREATE INDEX idx_lhpp_group_items_group ON lhpp_group_items (group_id);

-- Append-only audit, one row per delivery order per operation.
CREATE TABLE lhpp_group_history (
  id                bigserial   PRIMARY KEY,
  delivery_order_id bigint      REFERENCES delivery_orders (id) ON DELETE SET NULL,
  action            text        NOT NULL
                      CONSTRAINT lhpp_group_history_action_check
                      CHECK (action IN ('created', 'merged', 'split', 'voided', 'driver_changed',
                                        'assigned')),
  from_group_id     bigint      REFERENCES lhpp_groups (id) ON DELETE SET NULL,
  to_group_id       bigint      REFERENCES lhpp_groups (id) ON DELETE SET NULL,
  from_driver_id    bigint      REFERENCES users (id),
  to_driver_id      bigint      REFERENCES users (id),
  reason            text        NOT NULL DEFAULT '',
  changed_by        bigint      REFERENCES users (id),
  created_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_lhpp_group_history_do ON lhpp_group_history (delivery_order_id, id DESC);
CREATE INDEX idx_lhpp_group_history_group ON lhpp_group_history (to_group_id, id DESC);

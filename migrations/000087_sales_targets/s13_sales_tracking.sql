-- Monthly sales targets per territory; the customer of an activity and the
-- wider list of activity types.
CREATE TABLE sales_targets (
  id               bigserial      PRIMARY KEY,
  period           varchar(7)     NOT NULL,
  role_level       varchar(20)    NOT NULL,
  user_id          bigint         REFERENCES users (id) ON DELETE SET NULL,
  scope_level      varchar(20)    NOT NULL,
  scope_name       varchar(100)   NOT NULL,
  target_amount    numeric(15,2)  NOT NULL DEFAULT 0,
  target_orders    integer        NOT NULL DEFAULT 0,
  target_visits    integer        NOT NULL DEFAULT 0,
  achieved_amount  numeric(15,2)  NOT NULL DEFAULT 0,
  achieved_orders  integer        NOT NULL DEFAULT 0,
  achieved_visits  integer        NOT NULL DEFAULT 0,
  notes            text,
  created_by       bigint         REFERENCES users (id) ON DELETE SET NULL,
  created_at       timestamptz    NOT NULL DEFAULT now(),
  updated_at       timestamptz    NOT NULL DEFAULT now()
);
CREATE INDEX idx_sales_targets_period ON sales_targets (period);
CREATE INDEX idx_sales_targets_role ON sales_targets (role_level);
CREATE INDEX idx_sales_targets_user ON sales_targets (user_id);

ALTER TABLE sales_activities ADD COLUMN customer_id bigint REFERENCES customers (id);
ALTER TABLE sales_activities DROP CONSTRAINT sales_activities_activity_type_check;
ALTER TABLE sales_activities ADD CONSTRAINT sales_activities_activity_type_check
  CHECK (activity_type IN ('call', 'meeting', 'demo', 'proposal', 'negotiation', 'closing',
                           'follow_up', 'visit', 'order', 'collection', 'note'));

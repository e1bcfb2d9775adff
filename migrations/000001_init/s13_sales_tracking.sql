-- Sales force tracking: visits, activities, planned routes and location pings.
CREATE TABLE sales_visits (
  id               bigserial     PRIMARY KEY,
  sales_id         bigint        REFERENCES employees (id),
  customer_id      bigint        REFERENCES customers (id),
  visit_date       date,
  check_in_time    timestamptz,
  check_out_time   timestamptz,
  check_in_lat     numeric(10,8),
  check_in_lng     numeric(11,8),
  check_out_lat    numeric(10,8),
  check_out_lng    numeric(11,8),
  purpose          text,
  result           text,
  notes            text,
  sales_order_id   bigint        REFERENCES sales_orders (id),
  status           text          NOT NULL DEFAULT 'planned'
                     CONSTRAINT sales_visits_status_check
                     CHECK (status IN ('planned', 'in_progress', 'completed', 'cancelled')),
  photo_check_in   varchar(255),
  photo_check_out  varchar(255),
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX sales_visits_sales_date_idx ON sales_visits (sales_id, visit_date);

CREATE TABLE sales_activities (
  id               bigserial     PRIMARY KEY,
  sales_id         bigint        REFERENCES employees (id),
  sales_visit_id   bigint        REFERENCES sales_visits (id),
  activity_date    date,
  activity_type    text          NOT NULL
                     CONSTRAINT sales_activities_activity_type_check
                     CHECK (activity_type IN ('call', 'meeting', 'demo', 'proposal', 'negotiation',
                                              'closing', 'follow_up')),
  description      text,
  result           text,
  follow_up_date   date,
  follow_up_notes  text,
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now()
);

CREATE TABLE sales_routes (
  id                 bigserial     PRIMARY KEY,
  sales_id           bigint        REFERENCES employees (id),
  route_date         date,
  name               varchar(255),
  planned_customers  jsonb,
  status             text          NOT NULL DEFAULT 'planned'
                       CONSTRAINT sales_routes_status_check
                       CHECK (status IN ('planned', 'in_progress', 'completed')),
  notes              text,
  created_at         timestamptz   NOT NULL DEFAULT now(),
  updated_at         timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX sales_routes_sales_date_idx ON sales_routes (sales_id, route_date);

CREATE TABLE sales_locations (
  id             bigserial     PRIMARY KEY,
  sales_id       bigint        REFERENCES employees (id),
  latitude       numeric(10,8),
  longitude      numeric(11,8),
  accuracy       numeric(8,2),
  speed          numeric(8,2),
  heading        numeric(8,2),
  recorded_at    timestamptz   NOT NULL DEFAULT now(),
  battery_level  smallint,
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX sales_locations_sales_recorded_idx ON sales_locations (sales_id, recorded_at);

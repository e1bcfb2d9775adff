-- The delivery vehicles. Plates are compared exactly as stored (case and
-- surrounding blanks count); nothing updates or deletes a vehicle.
CREATE TABLE fleet (
  id              bigserial     PRIMARY KEY,
  plate_number    text          NOT NULL CONSTRAINT fleet_plate_number_key UNIQUE,
  vehicle_name    text          NOT NULL,
  vehicle_type    text,
  capacity_weight numeric(15,2),
  capacity_volume numeric(15,2),
  is_active       boolean       NOT NULL DEFAULT true,
  created_at      timestamptz   NOT NULL DEFAULT now(),
  updated_at      timestamptz   NOT NULL DEFAULT now()
);

-- One row per dispatch of a shipment to a vehicle (and a driver); rows are
-- only ever inserted, a re-dispatch is a new row.
CREATE TABLE dispatches (
  id                bigserial   PRIMARY KEY,
  delivery_order_id bigint      NOT NULL REFERENCES delivery_orders (id),
  shipment_id       bigint      NOT NULL REFERENCES shipments (id),
  fleet_id          bigint      NOT NULL REFERENCES fleet (id),
  priority          text        NOT NULL DEFAULT 'normal'
                      CONSTRAINT dispatches_priority_check
                      CHECK (priority IN ('urgent', 'high', 'normal', 'low')),
  queue_order       integer     NOT NULL DEFAULT 0,
  driver_id         bigint      REFERENCES users (id),
  scheduled_for     timestamptz,
  status            text        NOT NULL DEFAULT 'assigned'
                      CONSTRAINT dispatches_status_check
                      CHECK (status IN ('queued', 'assigned', 'dispatched', 'cancelled')),
  dispatched_at     timestamptz,
  dispatcher_id     bigint      REFERENCES users (id),
  created_at        timestamptz NOT NULL DEFAULT now(),
  updated_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX dispatches_delivery_order_idx ON dispatches (delivery_order_id, queue_order);
CREATE INDEX dispatches_fleet_idx ON dispatches (fleet_id);
CREATE INDEX dispatches_shipment_idx ON dispatches (shipment_id);

-- Tracking events: an append-only log of what is known about a shipment on
-- the road, from the driver's phone, a carrier or a person. Recording one
-- never changes the shipment's status.
CREATE TABLE IF NOT EXISTS shipment_tracking_events (
  id           bigserial     PRIMARY KEY,
  shipment_id  bigint        NOT NULL REFERENCES shipments (id) ON DELETE CASCADE,
  event_time   timestamptz   NOT NULL
                 CONSTRAINT shipment_tracking_events_event_time_check
                 CHECK (event_time <= now() + interval '5 minutes'),
  status       text          NOT NULL
                 CONSTRAINT shipment_tracking_events_status_check
                 CHECK (status IN ('pending', 'in_transit', 'delivered', 'failed', 'cancelled')),
  source       text          NOT NULL
                 CONSTRAINT shipment_tracking_events_source_check
                 CHECK (source IN ('driver_mobile', 'third_party', 'manual')),
  latitude     numeric(10,7),
  longitude    numeric(10,7),
  accuracy_m   numeric(10,2) CONSTRAINT shipment_tracking_events_accuracy_check
                 CHECK (accuracy_m IS NULL OR accuracy_m >= 0),
  speed_mps    numeric(8,2),
  heading_deg  numeric(5,2),
  note         text,
  provider_ref text,
  created_by   bigint        REFERENCES users (id),
  created_at   timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT shipment_tracking_events_position_check
    CHECK ((latitude IS NULL) = (longitude IS NULL))
);
-- A carrier's event pushed twice lands once.
CREATE UNIQUE INDEX IF NOT EXISTS shipment_tracking_events_provider_ref_idx
  ON shipment_tracking_events (shipment_id, provider_ref) WHERE provider_ref IS NOT NULL;
-- Its index by shipment and newest event comes with the delivery-order list
-- (005), which also drops the older one that earlier builds made.

-- Transfer lifecycle: dispatch with an immutable voucher, quantities in
-- transit, receipt with damage and loss, reconciliation, and the event trail.
-- The steps run in this order on purpose: existing lines keep their history
-- (transit is never derived from requested or sent quantities, because
-- transfers approved before the lifecycle already posted their stock), rows
-- that existed before are marked lifecycle 0, and the conservation rule binds
-- only rows written from now on. There is no way back: transit quantities and
-- events are evidence for reconciliation.

ALTER TABLE stock_transfers DROP CONSTRAINT IF EXISTS stock_transfers_status_check;
ALTER TABLE stock_transfers ADD CONSTRAINT stock_transfers_status_check
  CHECK (status IN ('draft', 'approved', 'in_transit', 'partial', 'discrepancy',
                    'completed', 'cancelled'));

ALTER TABLE stock_transfers
  ADD COLUMN voucher_number   text CONSTRAINT stock_transfers_voucher_number_key UNIQUE,
  ADD COLUMN dispatched_at    timestamptz,
  ADD COLUMN voucher_snapshot jsonb;

ALTER TABLE stock_transfer_items
  ADD COLUMN quantity_transit numeric(12,4) NOT NULL DEFAULT 0
    CONSTRAINT stock_transfer_items_quantity_transit_check CHECK (quantity_transit >= 0),
  ADD COLUMN quantity_damaged numeric(12,4) NOT NULL DEFAULT 0
    CONSTRAINT stock_transfer_items_quantity_damaged_check CHECK (quantity_damaged >= 0),
  ADD COLUMN quantity_lost    numeric(12,4) NOT NULL DEFAULT 0
    CONSTRAINT stock_transfer_items_quantity_lost_check CHECK (quantity_lost >= 0);

CREATE TABLE stock_transfer_events (
  id                bigserial   PRIMARY KEY,
  stock_transfer_id bigint      NOT NULL REFERENCES stock_transfers (id),
  request_key       text        NOT NULL,
  action            text        NOT NULL
    CONSTRAINT stock_transfer_events_action_check
    CHECK (action IN ('create', 'edit', 'cancel', 'dispatch', 'receipt', 'reconcile')),
  actor_id          bigint      NOT NULL REFERENCES users (id),
  occurred_at       timestamptz NOT NULL DEFAULT now(),
  reason            text        NOT NULL DEFAULT '',
  payload           jsonb       NOT NULL DEFAULT '{}',
  CONSTRAINT stock_transfer_events_request_key_key UNIQUE (stock_transfer_id, request_key)
);
CREATE INDEX stock_transfer_events_transfer_idx ON stock_transfer_events (stock_transfer_id, id);

-- Existing rows read 0; rows created from now on 1.
ALTER TABLE stock_transfers ADD COLUMN lifecycle_version smallint NOT NULL DEFAULT 0;
ALTER TABLE stock_transfers ALTER COLUMN lifecycle_version SET DEFAULT 1;

ALTER TABLE stock_transfer_items ADD CONSTRAINT stock_transfer_quantity_conservation
  CHECK (quantity_sent = quantity_received + quantity_transit + quantity_damaged + quantity_lost)
  NOT VALID;

CREATE FUNCTION preserve_transfer_voucher() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF OLD.voucher_number IS NOT NULL AND (
       NEW.voucher_number IS DISTINCT FROM OLD.voucher_number
    OR NEW.voucher_snapshot IS DISTINCT FROM OLD.voucher_snapshot
    OR NEW.notes IS DISTINCT FROM OLD.notes
    OR NEW.dispatched_at IS DISTINCT FROM OLD.dispatched_at
    OR NEW.approved_by IS DISTINCT FROM OLD.approved_by
    OR NEW.from_warehouse_id IS DISTINCT FROM OLD.from_warehouse_id
    OR NEW.to_warehouse_id IS DISTINCT FROM OLD.to_warehouse_id
    OR NEW.transfer_date IS DISTINCT FROM OLD.transfer_date) THEN
    RAISE EXCEPTION 'issued transfer voucher is immutable';
  END IF;
  RETURN NEW;
END;
$$;

CREATE TRIGGER preserve_transfer_voucher
  BEFORE UPDATE ON stock_transfers
  FOR EACH ROW EXECUTE FUNCTION preserve_transfer_voucher();

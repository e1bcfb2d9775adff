-- When the sweep last asked the gateway about an open invoice and found no
-- settlement; the sweep's candidate scan walks open gateway invoices by age.
ALTER TABLE invoices ADD COLUMN snap_last_checked_at timestamptz;
CREATE INDEX invoices_snap_sweep_idx ON invoices (updated_at)
  WHERE status IN ('unpaid', 'partial') AND snap_order_ref IS NOT NULL;

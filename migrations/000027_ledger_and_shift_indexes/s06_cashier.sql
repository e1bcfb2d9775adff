-- At most one open shift per cashier, whatever the writer.
CREATE UNIQUE INDEX idx_cashier_shifts_one_open_per_cashier
  ON cashier_shifts (cashier_id) WHERE status = 'open';

-- Loyalty-point balance; written only by the points accrual.
ALTER TABLE memberships ADD COLUMN points bigint NOT NULL DEFAULT 0;

-- Duplicates of 1000.01.01, 1000.01.02, 1000.03.01 and 1000.03.02: retired
-- from lists and from posting.
UPDATE accounts
SET is_active = false, is_postable = false, updated_at = now()
WHERE code IN ('1010', '1020', '1100', '1110') AND is_active;

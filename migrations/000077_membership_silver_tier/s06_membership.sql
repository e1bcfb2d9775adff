-- The tier checks admit silver as well.
ALTER TABLE memberships DROP CONSTRAINT IF EXISTS memberships_tier_check;
ALTER TABLE memberships ADD CONSTRAINT memberships_tier_check
  CHECK (tier IN ('bronze', 'silver', 'gold', 'platinum'));

ALTER TABLE membership_tier_history
  DROP CONSTRAINT IF EXISTS membership_tier_history_from_tier_check;
ALTER TABLE membership_tier_history ADD CONSTRAINT membership_tier_history_from_tier_check
  CHECK (from_tier IS NULL OR from_tier IN ('bronze', 'silver', 'gold', 'platinum'));

ALTER TABLE membership_tier_history
  DROP CONSTRAINT IF EXISTS membership_tier_history_to_tier_check;
ALTER TABLE membership_tier_history ADD CONSTRAINT membership_tier_history_to_tier_check
  CHECK (to_tier IN ('bronze', 'silver', 'gold', 'platinum'));

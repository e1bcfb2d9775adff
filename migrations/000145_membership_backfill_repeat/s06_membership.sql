-- Memberships for linked buyers that have none. The number carries the user
-- id in the counter's place; when that is taken, 100000 + the user id. A
-- number taken either way, or a customer that already has a membership,
-- skips the row.
INSERT INTO memberships (member_number, customer_id, tier, joined_date, is_active, notes,
                         points, created_by)
SELECT CASE WHEN EXISTS (SELECT 1 FROM memberships m WHERE m.member_number = n.plain)
            THEN n.shifted ELSE n.plain END,
       n.customer_id, 'bronze', n.joined, true, 'Auto-enrolled buyer membership', 0, NULL
FROM (
  SELECT c.id AS customer_id,
         COALESCE(c.created_at::date, current_date) AS joined,
         'MBR-' || to_char(COALESCE(c.created_at, now()), 'YYYYMM') || '-' ||
           lpad(u.id::text, greatest(6, length(u.id::text)), '0') AS plain,
         'MBR-' || to_char(COALESCE(c.created_at, now()), 'YYYYMM') || '-' ||
           lpad((100000 + u.id)::text, greatest(6, length((100000 + u.id)::text)), '0') AS shifted
  FROM customers c
  JOIN users u ON u.id = c.user_id
  WHERE u.role IN ('buyer', 'customer', 'b2b_client')
    AND NOT EXISTS (SELECT 1 FROM memberships m WHERE m.customer_id = c.id)
  ORDER BY c.id
) n
ON CONFLICT DO NOTHING;

-- Every membership starts its history with one row.
INSERT INTO membership_tier_history (membership_id, from_tier, to_tier, reason, changed_by)
SELECT m.id, NULL, 'bronze', 'membership created', NULL
FROM memberships m
WHERE NOT EXISTS (SELECT 1 FROM membership_tier_history h WHERE h.membership_id = m.id);

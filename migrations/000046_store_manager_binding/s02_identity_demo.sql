-- Binds the store-manager demonstration account to the first active store
-- again, for a store created after 000044 ran; no effect when bound or absent.
INSERT INTO store_users (store_id, user_id)
SELECT s.id, u.id
  FROM users u
  CROSS JOIN (SELECT id FROM stores WHERE is_active ORDER BY id LIMIT 1) s
 WHERE u.email = 'store.manager@demo.example.com'
ON CONFLICT (store_id, user_id) DO NOTHING;

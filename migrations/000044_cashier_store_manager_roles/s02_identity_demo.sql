-- The store-manager demonstration account, created like the others only when
-- the deployment supplies erp.demo_password_hash. The store-manager and till
-- demonstration accounts work in the first active store; without a store
-- nothing is bound.
DO $$
DECLARE
  demo_hash text := nullif(current_setting('erp.demo_password_hash', true), '');
BEGIN
  IF demo_hash IS NULL THEN
    RETURN;
  END IF;
  IF demo_hash !~ '^\$2[aby]\$[0-9]{2}\$[./A-Za-z0-9]{53}$' THEN
    RAISE EXCEPTION 'erp.demo_password_hash is not a bcrypt hash';
  END IF;
  INSERT INTO users (name, email, password, role, is_active, email_verified_at,
                     application_access)
  SELECT 'Demo Store Manager', 'store.manager@demo.example.com', demo_hash, 'store_manager',
         true, now(), 'erp'
   WHERE NOT EXISTS (SELECT 1 FROM users WHERE email = 'store.manager@demo.example.com');
END
$$;

INSERT INTO store_users (store_id, user_id)
SELECT s.id, u.id
  FROM users u
  CROSS JOIN (SELECT id FROM stores WHERE is_active ORDER BY id LIMIT 1) s
 WHERE u.email IN ('store.manager@demo.example.com', 'cashier@demo.example.com')
ON CONFLICT (store_id, user_id) DO NOTHING;

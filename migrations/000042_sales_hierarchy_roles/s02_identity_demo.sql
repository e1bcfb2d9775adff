-- Demonstration accounts of the sales hierarchy. No password is built in: the
-- accounts are created only when the deployment supplies a bcrypt hash in the
-- setting erp.demo_password_hash (for example PGOPTIONS="-c
-- erp.demo_password_hash=$2b$10$..." or ALTER DATABASE ... SET), and none is
-- created without it. An existing account with the same e-mail is never touched.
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
  SELECT d.name, d.email, demo_hash, d.role, true, now(), 'erp'
    FROM (VALUES ('Demo General Manager', 'gm@demo.example.com', 'gm'),
                 ('Demo Branch Manager', 'bm@demo.example.com', 'bm'),
                 ('Demo Supervisor', 'spv@demo.example.com', 'spv')) AS d (name, email, role)
   WHERE NOT EXISTS (SELECT 1 FROM users u WHERE u.email = d.email);
END
$$;

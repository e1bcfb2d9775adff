-- The stored access; the loader derives the effective one from the role and
-- honours only a stored 'pos'.
ALTER TABLE users ADD COLUMN application_access text NOT NULL DEFAULT 'erp';

UPDATE users
   SET application_access = CASE
         WHEN role IN ('admin', 'owner') THEN 'platform'
         WHEN role = 'buyer' THEN 'ecommerce'
         ELSE 'erp'
       END;

CREATE INDEX idx_users_application_access ON users (application_access);

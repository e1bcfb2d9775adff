-- Every token expires: tokens issued without an expiry get one day from now.
UPDATE personal_access_tokens
   SET expires_at = now() + interval '24 hours'
 WHERE expires_at IS NULL;

ALTER TABLE personal_access_tokens
  ALTER COLUMN expires_at SET DEFAULT now(),
  ALTER COLUMN expires_at SET NOT NULL;

-- Only accounts that sign themselves up from now on start unverified.
UPDATE users SET email_verified_at = now() WHERE email_verified_at IS NULL;

-- One live code per address and purpose; only the bcrypt hash is stored.
CREATE TABLE email_verification_codes (
  email      varchar(255) NOT NULL REFERENCES users (email),
  purpose    text         NOT NULL DEFAULT 'register',
  code_hash  varchar(255) NOT NULL,
  attempts   integer      NOT NULL DEFAULT 0,
  expires_at timestamptz  NOT NULL,
  created_at timestamptz  NOT NULL DEFAULT now(),
  updated_at timestamptz  NOT NULL DEFAULT now(),
  PRIMARY KEY (email, purpose)
);

-- Storefront accounts that exist before verification was required count as
-- verified.
UPDATE users
   SET email_verified_at = now()
 WHERE application_access = 'ecommerce' AND email_verified_at IS NULL;

CREATE UNIQUE INDEX IF NOT EXISTS roles_name_key ON roles (name);

-- Role validity is enforced by the roles administration, not by a fixed list.
ALTER TABLE users DROP CONSTRAINT IF EXISTS users_role_check;

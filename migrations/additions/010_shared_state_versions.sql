-- Versions of what every server process keeps in memory: the role matrix
-- (role_permissions) and the settings document (app_settings "system").
-- Every change bumps its row and sends a notice on the channel
-- "shared_state" with the name as payload, both in the changing
-- transaction: the notice goes out only if the change commits, and a process
-- that missed it still sees the version move at its next check.
CREATE TABLE IF NOT EXISTS shared_state_versions (
  name       text        PRIMARY KEY,
  version    bigint      NOT NULL DEFAULT 0,
  changed_at timestamptz NOT NULL DEFAULT now()
);

INSERT INTO shared_state_versions (name) VALUES ('role_matrix'), ('settings')
ON CONFLICT (name) DO NOTHING;

-- Argument 1: the version's name. Argument 2, on a row trigger: only rows
-- whose "key" column (before or after the change) equals it count.
CREATE OR REPLACE FUNCTION shared_state_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  touched boolean := TG_NARGS < 2 OR TG_LEVEL = 'STATEMENT';
BEGIN
  IF NOT touched AND TG_OP IN ('UPDATE', 'DELETE') THEN
    touched := OLD.key = TG_ARGV[1];
  END IF;
  IF NOT touched AND TG_OP IN ('INSERT', 'UPDATE') THEN
    touched := NEW.key = TG_ARGV[1];
  END IF;
  IF touched THEN
    UPDATE shared_state_versions SET version = version + 1, changed_at = now()
    WHERE name = TG_ARGV[0];
    PERFORM pg_notify('shared_state', TG_ARGV[0]);
  END IF;
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER role_permissions_shared_state
AFTER INSERT OR UPDATE OR DELETE ON role_permissions
FOR EACH ROW EXECUTE FUNCTION shared_state_changed('role_matrix');

CREATE OR REPLACE TRIGGER role_permissions_shared_state_truncate
AFTER TRUNCATE ON role_permissions
FOR EACH STATEMENT EXECUTE FUNCTION shared_state_changed('role_matrix');

CREATE OR REPLACE TRIGGER app_settings_shared_state
AFTER INSERT OR UPDATE OR DELETE ON app_settings
FOR EACH ROW EXECUTE FUNCTION shared_state_changed('settings', 'system');

CREATE OR REPLACE TRIGGER app_settings_shared_state_truncate
AFTER TRUNCATE ON app_settings
FOR EACH STATEMENT EXECUTE FUNCTION shared_state_changed('settings');

-- The record of each write made under an Idempotency-Key, written in the
-- write's own transaction: a key's record and its effect commit together and
-- vanish together (a restore, a failover), so a repeat replays an answer only
-- for an effect the database holds. The answer is stored once the request
-- ends; a record without one took effect but its answer was never kept.
CREATE TABLE IF NOT EXISTS idempotency_records (
  user_id bigint NOT NULL,
  route text NOT NULL,
  idem_key text NOT NULL,
  fingerprint text NOT NULL,
  status_code integer,
  body bytea,
  content_type text,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, route, idem_key)
);

-- The cleanup deletes expired records oldest first.
CREATE INDEX IF NOT EXISTS idempotency_records_created_idx ON idempotency_records (created_at);

-- Written by the commit of a request's first transaction that wrote anything:
-- false (nothing written) while the transaction has written nothing yet, so a
-- read leaves the record to the write that follows it. Asked again in the same
-- transaction it answers true for its own row; a row another transaction
-- committed is a unique violation, which rolls this one back.
CREATE OR REPLACE FUNCTION idempotency_note(p_user bigint, p_route text, p_key text,
                                            p_fingerprint text)
RETURNS boolean LANGUAGE plpgsql AS $$
BEGIN
  IF pg_current_xact_id_if_assigned() IS NULL THEN
    RETURN false;
  END IF;
  INSERT INTO idempotency_records (user_id, route, idem_key, fingerprint)
  VALUES (p_user, p_route, p_key, p_fingerprint)
  ON CONFLICT DO NOTHING;
  IF FOUND THEN
    RETURN true;
  END IF;
  IF EXISTS (SELECT 1 FROM idempotency_records
             WHERE user_id = p_user AND route = p_route AND idem_key = p_key
               AND xmin::text = (pg_current_xact_id()::text::numeric % 4294967296)::text) THEN
    RETURN true;
  END IF;
  RAISE unique_violation USING
    MESSAGE = 'idempotency key already committed by another request',
    CONSTRAINT = 'idempotency_records_pkey', TABLE = 'idempotency_records';
END
$$;

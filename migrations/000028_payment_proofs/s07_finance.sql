-- The uploaded proof image of a payment; the proof lookup carries the same
-- condition as the index.
ALTER TABLE payments ADD COLUMN proof_url text;
CREATE INDEX payments_proof_url_idx ON payments (proof_url) WHERE proof_url IS NOT NULL;

-- Each galon transaction belongs to a store.
ALTER TABLE galon_transactions
  ADD COLUMN store_id bigint CONSTRAINT galon_transactions_store_id_fkey REFERENCES stores (id);
CREATE INDEX idx_galon_transactions_store ON galon_transactions (store_id);

-- The outlet of a cash-flow entry; none marks a company-level entry. A deleted
-- store leaves its entries company-level.
ALTER TABLE cashflows
  ADD COLUMN store_id bigint REFERENCES stores (id) ON DELETE SET NULL;
-- The scoped newest-first list, and the few company-level rows that unscoped
-- users also read.
CREATE INDEX cashflows_store_id_id_idx ON cashflows (store_id, id DESC);
CREATE INDEX cashflows_company_level_idx ON cashflows (id DESC) WHERE store_id IS NULL;

-- Trigram indexes answer the lists' substring searches (ILIKE '%text%')
-- without reading every row; pg_trgm is a trusted extension, so the owner of
-- the database may create it.
CREATE EXTENSION IF NOT EXISTS pg_trgm;
-- Customer names, as the sales-order list's search matches them.
CREATE INDEX customers_name_trgm_idx ON customers USING gin (name gin_trgm_ops);

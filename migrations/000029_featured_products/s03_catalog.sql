-- Highlighted on the storefront; its "popularity" order puts these first.
ALTER TABLE products ADD COLUMN is_featured boolean NOT NULL DEFAULT false;

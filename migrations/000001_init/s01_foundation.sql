-- Bookkeeping table of the schema this one continues; the server neither
-- reads nor writes it (its own record is schema_migrations).
CREATE TABLE migrations (
  id        bigserial    PRIMARY KEY,
  migration varchar(255) NOT NULL,
  batch     integer      NOT NULL
);

-- One counter per key and bucket date; the first draw of a bucket inserts it.
CREATE TABLE document_number_sequences (
  prefix   text   NOT NULL,
  doc_date date   NOT NULL,
  counter  bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (prefix, doc_date)
);

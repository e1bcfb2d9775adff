-- The code printed on a physical gallon, upper case, to read its history.
ALTER TABLE galon_transactions ADD COLUMN gallon_code text;
CREATE INDEX idx_galon_transactions_gallon_code ON galon_transactions (gallon_code);

-- A lent gallon's value (kept as the request gave it) and its return.
ALTER TABLE galon_transactions
  ADD COLUMN loan_amount   numeric NOT NULL DEFAULT 0,
  ADD COLUMN loan_returned boolean NOT NULL DEFAULT false;

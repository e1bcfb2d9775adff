-- Completed galon sales by creation time: the point-of-sale dashboard's
-- fourteen days and today's list read a range of them instead of every sale.
CREATE INDEX IF NOT EXISTS galon_transactions_completed_created_idx ON galon_transactions (created_at)
  WHERE status = 'completed';

-- The invoice payments a warehouse deposit may still take: newest first with
-- their invoice (the undeposited list's walk over the newest), and by invoice
-- with their date (the same list read from the invoices that come from an
-- order, when the newest payments belong to invoices without one).
CREATE INDEX IF NOT EXISTS payments_undeposited_invoice_idx
  ON payments (payment_date DESC, id DESC) INCLUDE (payable_id)
  WHERE payable_type = 'App\Models\Invoice' AND deposit_id IS NULL
    AND payment_method IN ('cash', 'giro');
CREATE INDEX IF NOT EXISTS payments_undeposited_by_invoice_idx
  ON payments (payable_id) INCLUDE (payment_date, id)
  WHERE payable_type = 'App\Models\Invoice' AND deposit_id IS NULL
    AND payment_method IN ('cash', 'giro');
-- Invoices that come from a sales order, read from the index alone.
CREATE INDEX IF NOT EXISTS invoices_with_order_idx ON invoices (id) WHERE sales_order_id IS NOT NULL;

-- Payments recorded from a billing-visit sheet carry its number: the sheet
-- list's status filter reads them, among every payment of the book, by it.
CREATE INDEX IF NOT EXISTS payments_sales_sheet_ref_idx ON payments (payable_type, payable_id)
  INCLUDE (reference_number) WHERE reference_number LIKE 'LHPP-SLS-%';

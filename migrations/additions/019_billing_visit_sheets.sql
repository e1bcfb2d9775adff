-- The billing visits that make up the billing-visit sheets, in sheet order
-- (day, then sales person) with the visited customer: the sheet lists group
-- and sum them straight from this index, without reading or sorting the
-- visits themselves.
CREATE INDEX IF NOT EXISTS sales_visits_billing_sheet_idx ON sales_visits (visit_date, sales_id)
  INCLUDE (customer_id)
  WHERE visit_type = 'billing' AND status <> 'cancelled' AND sales_id IS NOT NULL
    AND visit_date IS NOT NULL AND customer_id IS NOT NULL;

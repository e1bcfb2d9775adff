-- Visit types (routine calls and billing calls) and who scheduled a visit.
ALTER TABLE sales_visits
  ADD COLUMN visit_type text NOT NULL DEFAULT 'routine'
    CONSTRAINT sales_visits_visit_type_check CHECK (visit_type IN ('routine', 'billing')),
  ADD COLUMN scheduled_by bigint REFERENCES employees (id);

UPDATE sales_visits SET visit_type = 'billing' WHERE purpose ILIKE '%tagih%';
UPDATE sales_visits SET scheduled_by = sales_id WHERE scheduled_by IS NULL;

-- Vouchers name the supplier and the order whose debt they settle, and the
-- cash or bank account they are paid from. Neither reference has a delete
-- action, so an order a voucher names cannot be deleted.
ALTER TABLE vouchers
  ADD COLUMN supplier_id       bigint REFERENCES suppliers (id),
  ADD COLUMN po_id             bigint REFERENCES purchase_orders (id),
  ADD COLUMN cash_account_code varchar(20),
  ADD COLUMN printed_at        timestamptz,
  ADD COLUMN printed_by        bigint REFERENCES users (id);
CREATE INDEX vouchers_po_id_idx ON vouchers (po_id);
CREATE INDEX vouchers_supplier_id_idx ON vouchers (supplier_id);

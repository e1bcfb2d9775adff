-- Goods refused as defective at receipt: counted, never booked into stock.
ALTER TABLE goods_receipt_items
  ADD COLUMN quantity_rejected numeric(14,4) NOT NULL DEFAULT 0,
  ADD COLUMN defect_notes      text;

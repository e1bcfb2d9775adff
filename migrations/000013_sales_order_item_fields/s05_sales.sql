-- The membership benefit a line received, part of its price snapshot.
ALTER TABLE sales_order_items
  ADD COLUMN membership_tier            text          NOT NULL DEFAULT '',
  ADD COLUMN membership_discount_amount numeric(14,2) NOT NULL DEFAULT 0;

-- A line's price and unit snapshot is written once: no writer, direct SQL
-- included, may change what was sold or for how much.
CREATE FUNCTION sales_order_items_snapshot_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.product_id IS DISTINCT FROM OLD.product_id
     OR NEW.quantity IS DISTINCT FROM OLD.quantity
     OR NEW.unit_price IS DISTINCT FROM OLD.unit_price
     OR NEW.discount_percent IS DISTINCT FROM OLD.discount_percent
     OR NEW.discount_amount IS DISTINCT FROM OLD.discount_amount
     OR NEW.subtotal IS DISTINCT FROM OLD.subtotal
     OR NEW.conversion_factor IS DISTINCT FROM OLD.conversion_factor
     OR NEW.base_quantity IS DISTINCT FROM OLD.base_quantity
     OR NEW.min_purchase IS DISTINCT FROM OLD.min_purchase
     OR NEW.unit_name IS DISTINCT FROM OLD.unit_name
     OR NEW.unit_symbol IS DISTINCT FROM OLD.unit_symbol
     OR NEW.membership_discount_amount IS DISTINCT FROM OLD.membership_discount_amount
     OR COALESCE(NEW.product_unit_id, -1) <> COALESCE(OLD.product_unit_id, -1)
     OR COALESCE(NEW.unit_id, -1) <> COALESCE(OLD.unit_id, -1)
     OR COALESCE(NEW.membership_tier, '') <> COALESCE(OLD.membership_tier, '') THEN
    RAISE EXCEPTION 'sales_order_items pricing snapshot is immutable (line %)', OLD.id
      USING ERRCODE = 'restrict_violation';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER sales_order_items_snapshot_immutable
  BEFORE UPDATE ON sales_order_items
  FOR EACH ROW EXECUTE FUNCTION sales_order_items_snapshot_guard();

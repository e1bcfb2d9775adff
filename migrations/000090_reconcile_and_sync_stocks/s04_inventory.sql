-- One-time repair of stock rows carried over from the earlier installation; it
-- writes no movements and touches only rows that already exist, so a new
-- database is left as it is. Quantities below zero become zero and every
-- reservation is bounded to the range from zero to the quantity. The earlier
-- installation also recomputed reservations from its open orders and gave its
-- demonstration warehouses a baseline quantity; neither is carried, since both
-- only concerned that installation's rows.
UPDATE stocks SET quantity = 0 WHERE quantity < 0;
UPDATE stocks
   SET reserved_quantity = LEAST(GREATEST(reserved_quantity, 0), quantity)
 WHERE reserved_quantity < 0 OR reserved_quantity > quantity;

#pragma once
// The dashboards' stock statements read the per-product figures kept as stock
// rows are written (stock_product_totals, a row or two per product) instead
// of every warehouse's row.

// The low-stock rule over those figures (alias p for the product, s for its
// total qty, null without any stock row, and low, its rows at or below the
// minimum): an active product at or below its minimum in some stock row, or
// without any stock row. What the dashboards' low-stock count and lists select
// from.
#define REPORTS_LOW_STOCK_FROM                                                              \
  "FROM products p "                                                                        \
  "LEFT JOIN (SELECT product_id, CASE WHEN sum(rows) > 0 THEN sum(quantity) END AS qty, "   \
  "sum(low_rows) AS low FROM stock_product_totals GROUP BY product_id) s "                  \
  "ON s.product_id = p.id "                                                                 \
  "WHERE p.is_active AND (s.qty IS NULL OR s.low > 0) "

// Per product with a row above 0, the sum of those rows (product_id, qty):
// the stock value and its top list.
#define REPORTS_STOCKED_PER_PRODUCT                                                         \
  "(SELECT product_id, sum(stocked) AS qty FROM stock_product_totals GROUP BY product_id "  \
  "HAVING sum(stocked_rows) > 0)"

#pragma once
// The company-wide low-stock rule shared by the dashboards' statements: an
// active product (alias p) at or below its minimum in some stock row, or
// without any stock row.
#define REPORTS_LOW_STOCK_PRODUCT                                                         \
  "p.is_active AND ("                                                                     \
  "EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id AND x.quantity <= p.min_stock) " \
  "OR NOT EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id))"

// The same rule over stock rows summed per product in one pass (alias p for
// the product, s for its total qty and lowest row low): what the dashboards'
// low-stock lists select from.
#define REPORTS_LOW_STOCK_FROM                                                            \
  "FROM products p "                                                                      \
  "LEFT JOIN (SELECT product_id, sum(quantity) AS qty, min(quantity) AS low FROM stocks " \
  "GROUP BY product_id) s ON s.product_id = p.id "                                       \
  "WHERE p.is_active AND (s.product_id IS NULL OR s.low <= p.min_stock) "

#pragma once
// The company-wide low-stock rule shared by the dashboards' statements: an
// active product (alias p) at or below its minimum in some stock row, or
// without any stock row.
#define REPORTS_LOW_STOCK_PRODUCT                                                         \
  "p.is_active AND ("                                                                     \
  "EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id AND x.quantity <= p.min_stock) " \
  "OR NOT EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id))"

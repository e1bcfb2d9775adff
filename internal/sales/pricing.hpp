#pragma once
// The two computations that turn priced lines (the pricing port's answer,
// service.hpp) into order lines and order totals.
#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"

namespace sales {

// A new order line (no id, no order id) from a priced line and the line's
// discount percent. The line discount is not rounded; the subtotal is rounded
// to 2 places, halves away from zero; the membership discount never takes the
// subtotal below zero.
SOItem ItemFromPricedLine(const decimal::Decimal& discount_percent, const PricedLine& line);

// What a line moves on the stock row: its base quantity when above zero, else
// its quantity (lines stored before units existed).
decimal::Decimal StockQuantityOf(const SOItem& line);

struct OrderTotals {
  decimal::Decimal tax_amount;
  decimal::Decimal discount_amount;  // the discount applied
  decimal::Decimal total_amount;
};
// From the sum of line subtotals, the tax percent, the discount asked for and
// the shipping cost. Nothing is rounded here: the two-decimal columns round
// each amount when it is stored. The discount never exceeds subtotal + tax.
OrderTotals ComputeOrderTotals(const decimal::Decimal& subtotal,
                               const decimal::Decimal& tax_percent,
                               const decimal::Decimal& discount,
                               const decimal::Decimal& shipping);

}  // namespace sales

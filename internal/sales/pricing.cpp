/*
 * Turns what a caller asks to sell into priced lines, order lines and order totals. PriceLines
 * answers price requests through the installed pricing port, or from the store's selling price
 * when there is none. ItemFromPricedLine makes each answer an order line, and ComputeOrderTotals
 * works on the sum of the subtotals, which the caller adds up. Money stays unrounded between these
 * steps except for the line subtotal. ResolveWalkIn stands apart and settles which customer an
 * order belongs to.
 */
#include "internal/sales/pricing.hpp"

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

const decimal::Decimal kHundred = decimal::Decimal::FromInt(100);

// Returns a reference to one of its arguments, so a result built from a temporary must be copied
// within the same expression, as both callers do.
const decimal::Decimal& Lower(const decimal::Decimal& a, const decimal::Decimal& b) {
  return b < a ? b : a;
}

}  // namespace

SOItem ItemFromPricedLine(const decimal::Decimal& discount_percent, const PricedLine& line) {
  const decimal::Decimal gross = line.unit_price * line.quantity;
  const decimal::Decimal line_discount = gross * discount_percent.Div(kHundred);
  // The cap is what the line discount leaves: 2 x 10 at 50 percent leaves 10, so a membership
  // discount of 15 is kept as 10 and the subtotal is 0.
  const decimal::Decimal membership =
      Lower(line.membership_discount_amount, gross - line_discount);
  SOItem item;
  item.product_id = line.product_id;
  item.quantity = line.quantity;
  item.unit_price = line.unit_price;
  item.discount_percent = discount_percent;
  item.discount_amount = line_discount;
  // Rounded once, after both discounts; rounding the parts first could shift the result by a cent.
  item.subtotal = (gross - line_discount - membership).Round(2);
  item.product_unit_id = line.product_unit_id;
  item.unit_id = line.unit_id;
  item.unit_name = line.unit_name;
  item.unit_symbol = line.unit_symbol;
  item.conversion_factor = line.conversion_factor;
  item.base_quantity = line.base_quantity;
  item.min_purchase = line.min_purchase;
  item.membership_tier = line.membership_tier;
  item.membership_discount_amount = membership;
  return item;
}

decimal::Decimal StockQuantityOf(const SOItem& line) {
  return line.base_quantity.IsPositive() ? line.base_quantity : line.quantity;
}

OrderTotals ComputeOrderTotals(const decimal::Decimal& subtotal,
                               const decimal::Decimal& tax_percent,
                               const decimal::Decimal& discount,
                               const decimal::Decimal& shipping) {
  OrderTotals t;
  // Tax is taken on the subtotal before the order discount, and shipping is added after the cap,
  // so no discount reduces it.
  t.tax_amount = subtotal * tax_percent.Div(kHundred);
  t.discount_amount = Lower(discount, subtotal + t.tax_amount);
  t.total_amount = subtotal + t.tax_amount - t.discount_amount + shipping;
  return t;
}

std::vector<PricedLine> Core::PriceLines(const Context& ctx, database::DBTX& db,
                                            const std::vector<PriceRequest>& requests) const {
  if (requests.empty()) throw errors::Error(ErrItemsRequired);
  // Not through FromPort: pricing's refusals carry the answer sales gives
  // them (400 with their text), and the cart's checkout, which prices
  // through here, answers them by it.
  if (pricing_) return pricing_(ctx, db, requests);
  // Without pricing installed: the product's selling price in its base unit.
  std::vector<PricedLine> out;
  out.reserve(requests.size());
  for (const PriceRequest& r : requests) {
    PricedLine line;
    line.product_id = r.product_id;
    line.conversion_factor = decimal::Decimal::FromInt(1);
    line.unit_price = store_->ProductSellingPrice(&db, r.product_id);
    line.min_purchase = decimal::Decimal::FromInt(1);
    line.quantity = r.quantity;
    // With a factor of 1 the two quantities are equal, so StockQuantityOf gives the same number
    // from either.
    line.base_quantity = r.quantity;
    out.push_back(std::move(line));
  }
  return out;
}

// A nonzero id is returned as it is, without a check that the customer exists.
int64_t Core::ResolveWalkIn(int64_t customer_id) const {
  if (customer_id != 0) return customer_id;
  try {
    // On the pool: the walk-in customer outlives the order that needed it.
    return store_->WalkInCustomerID(nullptr);
  } catch (const errors::Error& e) {
    // Only not found becomes a request to name a customer; other failures pass through unchanged.
    if (errors::Is(e, ErrNotFound)) throw errors::Error(ErrCustomerRequired);
    throw;
  }
}

}  // namespace sales

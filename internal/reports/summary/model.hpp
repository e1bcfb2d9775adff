#pragma once
// The rows of the sales and stock reports.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reports/dashboard_model.hpp"

namespace reports {

// Kind "total" (empty label), "category" or "product". Sales rows fill Orders
// and Total; stock rows Qty and Total (the stock value).
struct BreakdownRow {
  std::string Kind;
  std::string Label;
  int64_t Orders = 0;
  Decimal Qty;
  Decimal Total;
};
BOOST_DESCRIBE_STRUCT(BreakdownRow, (), (Kind, Label, Orders, Qty, Total))

struct MethodTotal {
  std::string Method;
  Decimal Revenue;
};
BOOST_DESCRIBE_STRUCT(MethodTotal, (), (Method, Revenue))

// The sales report's figures beyond the breakdown, for unscoped callers.
struct SalesExtras {
  std::vector<DayPoint> ByDay;
  std::vector<MethodTotal> ByPayment;
  std::vector<NameUnits> TopUnits;
  Decimal ItemsSold;
  int64_t Done = 0;
  int64_t Pending = 0;
  int64_t Cancelled = 0;
  std::vector<::reports::DaySplit> DaySplit;
  Decimal Market;
  Decimal Galon;
};
BOOST_DESCRIBE_STRUCT(SalesExtras, (),
                      (ByDay, ByPayment, TopUnits, ItemsSold, Done, Pending, Cancelled, DaySplit,
                       Market, Galon))

// The invoicing report's figures: the receivable invoices of a window, their
// value, what was paid, what remains and what of it is overdue.
struct InvoicingTotals {
  int64_t total = 0;
  Decimal total_value;
  Decimal paid;
  Decimal outstanding;
  Decimal overdue;
};
BOOST_DESCRIBE_STRUCT(InvoicingTotals, (), (total, total_value, paid, outstanding, overdue))

}  // namespace reports

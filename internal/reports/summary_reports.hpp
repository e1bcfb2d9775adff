#pragma once
// The sales, stock and invoicing reports: their rows and the store
// capabilities they read through. A store without a capability still answers:
// the report falls back to the company-wide read, leaves the extra figures out
// or reads nothing.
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

// Dates are YYYY-MM-DD texts; windows are [from, to).
class BreakdownStore {
 public:
  virtual ~BreakdownStore() = default;
  // Orders not cancelled: the total row, then revenue per category and per
  // product name.
  virtual std::vector<BreakdownRow> SalesBreakdown(const std::string& from,
                                                   const std::string& to) = 0;
  // Stock of products not deleted, every warehouse: the total and per category.
  virtual std::vector<BreakdownRow> StockBreakdown() = 0;
};

// Optional: the same breakdowns within stores. An empty list reads nothing.
class ScopedBreakdownStore {
 public:
  virtual ~ScopedBreakdownStore() = default;
  virtual std::vector<BreakdownRow> SalesBreakdownScoped(const std::string& from,
                                                         const std::string& to,
                                                         const std::vector<int64_t>& store_ids) = 0;
  // Within the stores' warehouses; stores without one leave nothing to count.
  virtual std::vector<BreakdownRow> StockBreakdownScoped(const std::vector<int64_t>& store_ids) = 0;
};

// Optional: the company-wide extras of a window. Throws at the first failed
// statement.
class SalesExtrasStore {
 public:
  virtual ~SalesExtrasStore() = default;
  virtual SalesExtras SalesReportExtras(const std::string& from, const std::string& to) = 0;
};

// "2024-08-05" becomes "05 Aug"; any other text is kept as it is.
std::string ShortDayLabel(std::string_view day);

}  // namespace reports

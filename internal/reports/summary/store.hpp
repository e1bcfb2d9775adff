#pragma once
// The summary reports' data access. BreakdownStore is what the sales and
// stock reports need; the scoped breakdowns and the sales extras are optional
// capabilities the handler looks for on the service's store. A store without
// a capability still answers: the report falls back to the company-wide read
// or leaves the extra figures out. The Repository, over the shared pool,
// offers all of them; every statement runs on the pool outside any
// transaction.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/summary/model.hpp"

namespace database {
class Pool;
}

namespace reports {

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

// Optional: the invoicing report's totals in one statement. Invoices unpaid,
// partly paid or paid whose invoice date lies in [from, through] (every
// invoice without a window); overdue: a remainder due before today.
class InvoicingTotalsStore {
 public:
  virtual ~InvoicingTotalsStore() = default;
  virtual InvoicingTotals InvoicingReportTotals(const std::optional<std::string>& from,
                                                const std::optional<std::string>& through,
                                                const std::string& today) = 0;
};

class SummaryRepository : public BreakdownStore, public ScopedBreakdownStore,
                          public SalesExtrasStore, public InvoicingTotalsStore {
 public:
  explicit SummaryRepository(std::shared_ptr<database::Pool> pool);

  std::vector<BreakdownRow> SalesBreakdown(const std::string& from, const std::string& to) override;
  std::vector<BreakdownRow> StockBreakdown() override;
  std::vector<BreakdownRow> SalesBreakdownScoped(const std::string& from, const std::string& to,
                                                 const std::vector<int64_t>& store_ids) override;
  std::vector<BreakdownRow> StockBreakdownScoped(const std::vector<int64_t>& store_ids) override;
  SalesExtras SalesReportExtras(const std::string& from, const std::string& to) override;
  InvoicingTotals InvoicingReportTotals(const std::optional<std::string>& from,
                                        const std::optional<std::string>& through,
                                        const std::string& today) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports

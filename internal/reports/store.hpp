#pragma once
// The report service's data access. Store is what every report needs; the
// detailed reports are an optional capability (DetailedReportsStore) that
// handlers look for on the service's store at each request. Repository, over
// the shared pool, offers both. Every statement runs on the pool outside any
// transaction; database errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/model.hpp"
#include "pkg/database/database.hpp"

namespace reports {

class Store {
 public:
  virtual ~Store() = default;

  // The rows of the three exports. Dates are bounds only when they are real
  // YYYY-MM-DD dates; store ids nullopt exports every source and store.
  virtual std::vector<CSVRow> ReceivableRows() = 0;
  virtual std::vector<CSVRow> DebtRows() = 0;
  virtual std::vector<CSVRow> CashflowRows(const std::string& date_from, const std::string& date_to,
                                           const std::optional<std::vector<int64_t>>& store_ids) = 0;
};

// The nine detailed reports. The lists count first and skip the page
// statement when nothing matches.
class DetailedReportsStore {
 public:
  virtual ~DetailedReportsStore() = default;

  virtual PageOf<AgingRow> PayablesAging(const AgingFilter& f) = 0;
  virtual PageOf<PurchasesByProductRow> PurchasesByProduct(const BreakdownFilter& f) = 0;
  virtual PageOf<PurchasesBySupplierRow> PurchasesBySupplier(const BreakdownFilter& f) = 0;
  virtual PageOf<AgingRow> ReceivablesAging(const AgingFilter& f) = 0;
  virtual PageOf<SalesByCustomerRow> SalesByCustomer(const BreakdownFilter& f) = 0;
  virtual PageOf<SalesByProductRow> SalesByProduct(const BreakdownFilter& f) = 0;
  // Every matching row; a product id of 0 or less reads nothing.
  virtual std::vector<StockCardRow> StockCard(const StockCardFilter& f) = 0;
  virtual PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) = 0;
  virtual PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) = 0;
};

// The rows of an export a batch at a time, in the export's order; the empty
// batch ends them. Holds its connection until the last batch or until dropped.
class ExportCursor {
 public:
  virtual ~ExportCursor() = default;
  virtual std::vector<CSVRow> Next() = 0;
};

// Optional: a store that can hand the export rows over as they are read, so a
// large file never sits in memory whole. Same rows and order as the lists.
class ExportStreamStore {
 public:
  virtual ~ExportStreamStore() = default;
  // An unknown kind reads nothing.
  virtual std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& date_from, const std::string& date_to,
      const std::optional<std::vector<int64_t>>& store_ids) = 0;
};

class Repository : public Store, public DetailedReportsStore, public ExportStreamStore {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::vector<CSVRow> ReceivableRows() override;
  std::vector<CSVRow> DebtRows() override;
  std::vector<CSVRow> CashflowRows(const std::string& date_from, const std::string& date_to,
                                   const std::optional<std::vector<int64_t>>& store_ids) override;

  PageOf<AgingRow> PayablesAging(const AgingFilter& f) override;
  PageOf<PurchasesByProductRow> PurchasesByProduct(const BreakdownFilter& f) override;
  PageOf<PurchasesBySupplierRow> PurchasesBySupplier(const BreakdownFilter& f) override;
  PageOf<AgingRow> ReceivablesAging(const AgingFilter& f) override;
  PageOf<SalesByCustomerRow> SalesByCustomer(const BreakdownFilter& f) override;
  PageOf<SalesByProductRow> SalesByProduct(const BreakdownFilter& f) override;
  std::vector<StockCardRow> StockCard(const StockCardFilter& f) override;
  PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) override;
  PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) override;

  std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& date_from, const std::string& date_to,
      const std::optional<std::vector<int64_t>>& store_ids) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports

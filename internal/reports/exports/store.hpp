#pragma once
// The exports' data access. ExportStore is what every export needs; handing
// the rows over as they are read is an optional capability (ExportStreamStore)
// the handler looks for on the service's store at each request. The
// Repository, over the shared pool, offers both. Database errors pass through
// unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/model.hpp"

namespace database {
class Pool;
}

namespace reports {

class ExportStore {
 public:
  virtual ~ExportStore() = default;

  // The rows of the three exports. Dates are bounds only when they are real
  // YYYY-MM-DD dates; store ids nullopt exports every source and store.
  virtual std::vector<CSVRow> ReceivableRows() = 0;
  virtual std::vector<CSVRow> DebtRows() = 0;
  virtual std::vector<CSVRow> CashflowRows(const std::string& date_from, const std::string& date_to,
                                           const std::optional<std::vector<int64_t>>& store_ids) = 0;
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

class ExportRepository : public ExportStore, public ExportStreamStore {
 public:
  explicit ExportRepository(std::shared_ptr<database::Pool> pool);

  std::vector<CSVRow> ReceivableRows() override;
  std::vector<CSVRow> DebtRows() override;
  std::vector<CSVRow> CashflowRows(const std::string& date_from, const std::string& date_to,
                                   const std::optional<std::vector<int64_t>>& store_ids) override;
  std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& date_from, const std::string& date_to,
      const std::optional<std::vector<int64_t>>& store_ids) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports

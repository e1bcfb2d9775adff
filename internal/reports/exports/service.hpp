#pragma once
// The exports' service: created once at start and shared by every request;
// it holds the store and keeps nothing between requests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/exports/store.hpp"

namespace reports {

class ExportService {
 public:
  explicit ExportService(std::shared_ptr<ExportStore> store);

  ExportStore& store() const { return *store_; }

  // The store's streaming capability; null when it has none.
  ExportStreamStore* Streams() const;

  // The rows of an export; an unknown kind has none.
  std::vector<CSVRow> Export(RowType kind, const std::string& date_from, const std::string& date_to,
                             const std::optional<std::vector<int64_t>>& store_ids) const;

  // The same rows handed to each a batch at a time where the store can read
  // them so, otherwise as one batch; so no year of invoices is held whole.
  void EachBatch(RowType kind, const std::string& date_from, const std::string& date_to,
                 const std::optional<std::vector<int64_t>>& store_ids,
                 const std::function<void(const std::vector<CSVRow>&)>& each) const;

 private:
  std::shared_ptr<ExportStore> store_;
};

}  // namespace reports

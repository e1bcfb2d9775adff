/*
 * Sends an export to the store method of its kind, or hands its rows on in batches. Whether
 * batches are possible is asked of the store on each call, so a plain store works as well as a
 * streaming one.
 */
#include "internal/reports/exports/service.hpp"

namespace reports {

ExportService::ExportService(std::shared_ptr<ExportStore> store) : store_(std::move(store)) {}

// A cast across to a sibling base, which works only if the concrete store inherits both
// interfaces. The pointer is borrowed from store_ and must not be deleted or outlive it.
ExportStreamStore* ExportService::Streams() const {
  return dynamic_cast<ExportStreamStore*>(store_.get());
}

std::vector<CSVRow> ExportService::Export(
    RowType kind, const std::string& date_from, const std::string& date_to,
    const std::optional<std::vector<int64_t>>& store_ids) const {
  if (kind == kReceivables) return store_->ReceivableRows();
  if (kind == kDebts) return store_->DebtRows();
  // Only the cash flow uses the dates and the store list; the other kinds ignore them.
  if (kind == kCashflow) return store_->CashflowRows(date_from, date_to, store_ids);
  return {};
}

void ExportService::EachBatch(RowType kind, const std::string& date_from,
                              const std::string& date_to,
                              const std::optional<std::vector<int64_t>>& store_ids,
                              const std::function<void(const std::vector<CSVRow>&)>& each) const {
  if (ExportStreamStore* streams = Streams()) {
    const auto cursor = streams->OpenExport(kind, date_from, date_to, store_ids);
    // An export without rows never calls each on this path, whereas the fallback below calls it
    // once with an empty list.
    for (auto batch = cursor->Next(); !batch.empty(); batch = cursor->Next()) each(batch);
    return;
  }
  each(Export(kind, date_from, date_to, store_ids));
}

}  // namespace reports

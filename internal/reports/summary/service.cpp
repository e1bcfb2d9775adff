/*
 * Hands the handler its stores and clock, and forwards dashboard figures and receivable batches to
 * the ports given at construction, passing arguments and exceptions through unchanged.
 */
#include "internal/reports/summary/service.hpp"

#include <stdexcept>

namespace reports {

SummaryService::SummaryService(std::shared_ptr<BreakdownStore> store,
                               std::shared_ptr<FigureStore> figures, timeutil::BusinessClock loc,
                               SummaryPorts ports)
    : store_(std::move(store)),
      figures_(std::move(figures)),
      loc_(std::move(loc)),
      ports_(std::move(ports)) {}

DashboardKpis SummaryService::KPIs(const std::optional<std::vector<int64_t>>& scope,
                                   const logger::Logger& log, KPIGaps& gaps) const {
  // Checked per call, not at construction, so a service built without this port still answers the
  // reports that do not use it.
  if (!ports_.kpis) throw std::logic_error("reports: no dashboard figures");
  return ports_.kpis(scope, log, gaps);
}

void SummaryService::EachReceivableBatch(
    const std::function<void(const std::vector<CSVRow>&)>& each) const {
  if (!ports_.receivables) throw std::logic_error("reports: no receivables");
  ports_.receivables(each);
}

}  // namespace reports

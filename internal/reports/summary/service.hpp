#pragma once
// The summary reports' service: created once at start and shared by every
// request. It holds the breakdown store, the company figures (FigureStore,
// the dashboard's), the business time zone and the two ports into the other
// report features, and keeps nothing between requests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/reports/dashboard_model.hpp"
#include "internal/reports/figures.hpp"
#include "internal/reports/model.hpp"
#include "internal/reports/summary/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace reports {

// The dashboard's figure record of a store scope (nullopt: platform-wide),
// through the dashboard cache, telling which figures stand at their fallback.
// Reads whose figure falls back are logged on log; throws when a main figure
// fails.
using KPIReader = std::function<DashboardKpis(const std::optional<std::vector<int64_t>>& scope,
                                              const logger::Logger& log, KPIGaps& gaps)>;

// The receivable invoices as the receivables export lists them, handed to
// each a batch at a time.
using ReceivableBatches =
    std::function<void(const std::function<void(const std::vector<CSVRow>&)>& each)>;

struct SummaryPorts {
  KPIReader kpis;
  ReceivableBatches receivables;
};

class SummaryService {
 public:
  SummaryService(std::shared_ptr<BreakdownStore> store, std::shared_ptr<FigureStore> figures,
                 timeutil::BusinessClock loc, SummaryPorts ports);

  BreakdownStore& store() const { return *store_; }
  // The low-stock counts; null without them (the count is 0).
  FigureStore* Figures() const { return figures_.get(); }
  const timeutil::BusinessClock& loc() const { return loc_; }

  DashboardKpis KPIs(const std::optional<std::vector<int64_t>>& scope, const logger::Logger& log,
                     KPIGaps& gaps) const;
  void EachReceivableBatch(const std::function<void(const std::vector<CSVRow>&)>& each) const;

 private:
  std::shared_ptr<BreakdownStore> store_;
  std::shared_ptr<FigureStore> figures_;
  timeutil::BusinessClock loc_;
  SummaryPorts ports_;
};

}  // namespace reports

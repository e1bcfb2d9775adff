#pragma once
// HTTP side of the exports: the receivables, debts and cash-flow files under
// /reports, as JSON or CSV.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reports/exports/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

// Whether the Accept header names text/csv exactly in one of its pieces.
bool WantsCSV(std::string_view accept);

// The CSV file of an export: byte-order mark, the kind's header, one record
// per row; text cells that a spreadsheet would run as formulas are defused.
std::string WriteCSV(RowType kind, const std::vector<CSVRow>& rows);

class ExportHandler {
 public:
  explicit ExportHandler(std::shared_ptr<const ExportService> svc);

  void ExportReceivables(httpserver::Request& req, httpserver::Response& res) const;
  void ExportDebts(httpserver::Request& req, httpserver::Response& res) const;
  void ExportCashflow(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const ExportService>& service() const { return svc_; }

 private:
  void Export(httpserver::Request& req, httpserver::Response& res, RowType kind,
              const std::string& date_from, const std::string& date_to,
              const std::optional<std::vector<int64_t>>& store_ids) const;

  std::shared_ptr<const ExportService> svc_;
};

// The export routes inside the /reports group, each behind its permission.
// `lane`, when given, runs after each route's check (the heavy reads' lane).
void ExportRoutes(httpserver::Group& g, const std::shared_ptr<const ExportHandler>& h,
                  httpserver::Middleware lane = nullptr);

}  // namespace reports

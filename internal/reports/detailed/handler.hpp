#pragma once
// HTTP side of the detailed reports: the sales, purchase, ageing and stock
// lists under /reports.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/detailed/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

// The shared filter of the detailed lists: page at least 1, per-page 15 by
// default and at most 100, texts without surrounding white space.
struct ListParams {
  int64_t page = 1;
  int64_t per_page = 15;
  std::string search;
  std::string date_from;
  std::string date_to;
};
ListParams ParseFilter(const httpserver::Request& req);

class DetailedHandler {
 public:
  explicit DetailedHandler(std::shared_ptr<const DetailedService> svc);

  void SalesByCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void SalesByProduct(httpserver::Request& req, httpserver::Response& res) const;
  void PurchasesBySupplier(httpserver::Request& req, httpserver::Response& res) const;
  void PurchasesByProduct(httpserver::Request& req, httpserver::Response& res) const;
  void ReceivablesAging(httpserver::Request& req, httpserver::Response& res) const;
  void PayablesAging(httpserver::Request& req, httpserver::Response& res) const;
  void StockValuation(httpserver::Request& req, httpserver::Response& res) const;
  void StockMovements(httpserver::Request& req, httpserver::Response& res) const;
  void StockCard(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const DetailedService>& service() const { return svc_; }

 private:
  // The warehouses a scoped caller may see; nullopt when unrestricted.
  std::optional<std::vector<int64_t>> WarehouseIDsFromContext(const httpserver::Request& req) const;

  std::shared_ptr<const DetailedService> svc_;
};

// The detailed report routes inside the /reports group, each behind its
// permission.
// `lane`, when given, runs after each route's check (the heavy reads' lane).
void DetailedRoutes(httpserver::Group& g, const std::shared_ptr<const DetailedHandler>& h,
                    httpserver::Middleware lane = nullptr);

}  // namespace reports

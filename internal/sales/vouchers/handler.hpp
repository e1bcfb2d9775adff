#pragma once
// The /sales-vouchers handlers over the voucher flow.
#include <memory>
#include <utility>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/vouchers/service.hpp"

namespace sales::vouchers {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // GET /sales-vouchers: one page; a failure answers 500.
  void ListSalesVouchers(const httpserver::Request& req, httpserver::Response& res) const;
  // POST /sales-vouchers/validate: the code check, 200 even for an unknown code.
  void ValidateSalesVoucher(const httpserver::Request& req, httpserver::Response& res) const;
  // POST /sales-vouchers: 201.
  void CreateSalesVoucher(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-vouchers/{id} and /by-number/{voucher_number}.
  void GetSalesVoucherByID(const httpserver::Request& req, httpserver::Response& res) const;
  void GetSalesVoucherByNumber(const httpserver::Request& req, httpserver::Response& res) const;
  // PUT /sales-vouchers/{id}/status and /{id} (the latter requires a status).
  void UpdateSalesVoucherStatus(const httpserver::Request& req, httpserver::Response& res) const;
  void UpdateSalesVoucher(const httpserver::Request& req, httpserver::Response& res) const;
  // DELETE /sales-vouchers/{id}: retires it (200), 204 when already expired.
  void DeleteSalesVoucher(const httpserver::Request& req, httpserver::Response& res) const;

  Service& service() const { return *service_; }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace sales::vouchers

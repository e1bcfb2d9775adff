#pragma once
// HTTP side of customer deposits and supplier advances.
#include <memory>

#include "internal/accounting/advances/service.hpp"
#include "internal/accounting/http.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

class AdvanceHandler {
 public:
  explicit AdvanceHandler(std::shared_ptr<const AdvanceService> svc);

  void ListAdvances(httpserver::Request& req, httpserver::Response& res) const;
  void GetAdvance(httpserver::Request& req, httpserver::Response& res) const;
  void ReceiveAdvance(httpserver::Request& req, httpserver::Response& res) const;
  void AllocateAdvance(httpserver::Request& req, httpserver::Response& res) const;
  void RefundAdvance(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const AdvanceService> svc_;
};

// /advances inside the /accounting group; `guarded` gives the idempotency
// guard (when there is one) followed by the permission check.
void AdvanceRoutes(httpserver::Group& accounting, const std::shared_ptr<const AdvanceHandler>& h,
                   const GuardChain& guarded);

}  // namespace accounting

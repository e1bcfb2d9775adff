#pragma once
// HTTP handlers of transfers and the mount function of their route group
// under the API group (/api/v1), in this order:
//   GET  /inventory/transfers               inventory.transfers.view
//   POST /inventory/transfers               inventory.transfers.create
//   GET  /inventory/transfers/{id}          inventory.transfers.view
//   POST /inventory/transfers/{id}/approve  inventory.transfers.create (dispatch)
//   PUT  /inventory/transfers/{id}          inventory.transfers.create
//   POST /inventory/transfers/{id}/cancel   inventory.transfers.create
//   POST /inventory/transfers/{id}/receive  inventory.transfers.create
//   POST /inventory/transfers/{id}/reconcile inventory.transfers.create, then admin or owner
// The group has authentication (with the store scope) and the activity log;
// no idempotency guard: receipts replay by the request key in their body.
#include <memory>

#include "internal/inventory/transfers/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace inventory {

class TransferHandler {
 public:
  explicit TransferHandler(std::shared_ptr<const TransferService> service);

  void ListTransfers(httpserver::Request& req, httpserver::Response& res) const;
  void CreateTransfer(httpserver::Request& req, httpserver::Response& res) const;
  void GetTransfer(httpserver::Request& req, httpserver::Response& res) const;
  void ApproveTransfer(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateTransfer(httpserver::Request& req, httpserver::Response& res) const;
  void CancelTransfer(httpserver::Request& req, httpserver::Response& res) const;
  void ReceiveTransfer(httpserver::Request& req, httpserver::Response& res) const;
  void ReconcileTransfer(httpserver::Request& req, httpserver::Response& res) const;

 private:
  void Receive(httpserver::Request& req, httpserver::Response& res, bool reconcile) const;

  std::shared_ptr<const TransferService> service_;
};

struct TransferRouteDeps {
  std::shared_ptr<const TransferHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

void MountTransfers(httpserver::Group& api, const TransferRouteDeps& deps);  // Auth, Log

struct BuiltTransfers {
  std::shared_ptr<TransferService> service;
  std::shared_ptr<const TransferHandler> handler;
};
// The transfer service over the ledger's stock writer and scope guards and
// the stock store it writes on.
BuiltTransfers BuildTransfers(std::shared_ptr<const StockWriter> ledger,
                              std::shared_ptr<Store> stock, Seq seq,
                              timeutil::BusinessClock clock);

}  // namespace inventory

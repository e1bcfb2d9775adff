#pragma once
// HTTP side of store administration: stores and their members.
#include <memory>

#include "internal/system/stores/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace sysadmin {

class StoreHandler {
 public:
  explicit StoreHandler(std::shared_ptr<const StoreService> service) : service_(std::move(service)) {}

  void ListStores(httpserver::Request& req, httpserver::Response& res) const;
  void CreateStore(httpserver::Request& req, httpserver::Response& res) const;
  void GetStore(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateStore(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteStore(httpserver::Request& req, httpserver::Response& res) const;
  void ListStoreUsers(httpserver::Request& req, httpserver::Response& res) const;
  void AddStoreUser(httpserver::Request& req, httpserver::Response& res) const;
  void RemoveStoreUser(httpserver::Request& req, httpserver::Response& res) const;

  // Registers /stores on the group, each route behind its guard.
  void RegisterRoutes(httpserver::Group& g) const;

 private:
  std::shared_ptr<const StoreService> service_;
};

}  // namespace sysadmin

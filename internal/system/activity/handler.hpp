#pragma once
// HTTP side of the activity log: the list and the clearing.
#include <memory>

#include "internal/system/activity/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace sysadmin {

class ActivityHandler {
 public:
  explicit ActivityHandler(std::shared_ptr<const ActivityService> service) : service_(std::move(service)) {}

  void ListLogs(httpserver::Request& req, httpserver::Response& res) const;
  void ClearLogs(httpserver::Request& req, httpserver::Response& res) const;

  // Registers /activity-logs on the group, each route behind its guard.
  void RegisterRoutes(httpserver::Group& g) const;

 private:
  std::shared_ptr<const ActivityService> service_;
};

}  // namespace sysadmin

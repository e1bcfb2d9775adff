#pragma once
// HTTP handlers of the template editor and the report menus: the /templates
// and /definitions sub-groups of the /reports group.
#include <exception>
#include <memory>

#include "internal/reports/templates/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace templates {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void ListDefinitions(httpserver::Request& req, httpserver::Response& res) const;
  void GetDefinition(httpserver::Request& req, httpserver::Response& res) const;
  void ListTemplates(httpserver::Request& req, httpserver::Response& res) const;
  void GetTemplate(httpserver::Request& req, httpserver::Response& res) const;
  void CreateTemplate(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateTemplate(httpserver::Request& req, httpserver::Response& res) const;
  void ActivateTemplate(httpserver::Request& req, httpserver::Response& res) const;
  void DuplicateTemplate(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const Service>& service() const { return svc_; }

 private:
  std::shared_ptr<const Service> svc_;
};

// /templates and /definitions under the given /reports group, each route
// behind its own permission (system.reports.view to read,
// system.reports.manage to write).
void Routes(httpserver::Group& reports, std::shared_ptr<const Handler> h);

// Repository over the pool, service with the built-in definitions, handler.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool);

}  // namespace templates

#pragma once
// The template service: the versioned template store over its repository and
// the registry of built-in report definitions, filled once at start.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/templates/model.hpp"
#include "internal/reports/templates/repository.hpp"

namespace templates {

class Service {
 public:
  explicit Service(std::shared_ptr<Repository> repo);

  // Fills the registry with the built-in definitions. Called once, before the
  // server serves; the registry is only read afterwards.
  void RegisterDefaultDefinitions();

  std::vector<ReportTemplate> ListTemplates(const std::string& report_code,
                                            const std::string& status) const;
  // The version in force of a code; the rendering proxy's template resolver.
  ReportTemplate GetActiveTemplate(const std::string& report_code) const;
  // The stored row, documents as given.
  ReportTemplate CreateTemplate(std::optional<int64_t> user, const CreateTemplateInput& in) const;
  // The row as read back after the change.
  ReportTemplate UpdateTemplate(int64_t id, const UpdateTemplateInput& in,
                                std::optional<int64_t> user) const;

  // nullptr for a code outside the registry.
  const ReportDefinition* Definition(const std::string& code) const;
  // Every definition, in registration order.
  std::vector<ReportDefinition> Definitions() const;

  const Repository& repository() const { return *repo_; }

 private:
  void Register(ReportDefinition def);

  std::shared_ptr<Repository> repo_;
  std::map<std::string, ReportDefinition, std::less<>> definitions_;
  std::vector<std::string> order_;
};

}  // namespace templates

/*
 * Checks new templates against an in-memory registry of report definitions and passes storage work
 * to the repository. The map finds a definition by code, and order_ remembers the sequence of
 * registration.
 */
#include "internal/reports/templates/service.hpp"

#include <utility>

#include "internal/reports/templates/errors.hpp"

namespace templates {

Service::Service(std::shared_ptr<Repository> repo) : repo_(std::move(repo)) {}

void Service::Register(ReportDefinition def) {
  auto [it, inserted] = definitions_.insert_or_assign(def.code, std::move(def));
  // Registering a code again replaces its definition but keeps its place: A, B, A lists as A, B.
  // The code is taken from the map because def has been moved from.
  if (inserted) order_.push_back(it->first);
}

const ReportDefinition* Service::Definition(const std::string& code) const {
  auto it = definitions_.find(code);
  return it == definitions_.end() ? nullptr : &it->second;
}

std::vector<ReportDefinition> Service::Definitions() const {
  std::vector<ReportDefinition> out;
  out.reserve(order_.size());
  // Codes enter order_ only after the map holds them, so at() finds each one.
  for (const std::string& code : order_) out.push_back(definitions_.at(code));
  return out;
}

std::vector<ReportTemplate> Service::ListTemplates(const std::string& report_code,
                                                   const std::string& status) const {
  return repo_->List(report_code, status);
}

ReportTemplate Service::GetActiveTemplate(const std::string& report_code) const {
  return repo_->GetActiveByCode(report_code);
}

ReportTemplate Service::CreateTemplate(std::optional<int64_t> user,
                                       const CreateTemplateInput& in) const {
  if (in.report_code.empty()) throw errors::Error(ErrInvalidCode);
  // Checked before the registry, so an unknown code without data reports the missing data.
  if (!in.template_data || in.template_data->text.empty()) throw errors::Error(ErrEmptyData);
  const ReportDefinition* def = Definition(in.report_code);
  if (!def) {
    throw errors::WithText(ErrInvalidCode, std::string(ErrInvalidCode.text) + ": " + in.report_code);
  }
  ReportTemplate t;
  t.report_code = in.report_code;
  // An unnamed template for the definition "Invoice" becomes "Invoice Custom".
  t.name = in.name.empty() ? def->name + " Custom" : in.name;
  t.description = in.description;
  t.template_data = *in.template_data;
  t.sample_data = in.sample_data ? in.sample_data : def->sample_data;
  t.status = in.status;
  t.created_by = user;
  t.updated_by = user;
  repo_->Create(t);
  return t;
}

ReportTemplate Service::UpdateTemplate(int64_t id, const UpdateTemplateInput& in,
                                       std::optional<int64_t> user) const {
  repo_->Update(id, in, user);
  // Read after the commit, so the result includes the kept columns and the new time.
  return repo_->GetByID(id);
}

}  // namespace templates

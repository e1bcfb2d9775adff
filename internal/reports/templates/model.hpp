#pragma once
// Print templates: the stored versions of a report code's layout, the change
// set of an update and the built-in report definitions. Layout and sample
// documents travel as their JSON text: the store never reads them.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/jsonx/jsonx.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace templates {

using jsonx::RawJSON;

inline constexpr std::string_view kStatusDraft = "draft";
inline constexpr std::string_view kStatusActive = "active";
inline constexpr std::string_view kStatusArchived = "archived";

// One row of report_templates. A null description reads as "".
struct ReportTemplate {
  int64_t id = 0;
  std::string report_code;
  int32_t version = 0;
  std::string name;
  std::string description;
  RawJSON template_data;
  std::optional<RawJSON> sample_data;
  std::string status;
  bool is_default = false;
  std::optional<int64_t> created_by;
  std::optional<int64_t> updated_by;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(ReportTemplate, (),
                      (id, report_code, version, name, description, template_data, sample_data,
                       status, is_default, created_by, updated_by, created_at, updated_at))
constexpr auto JSONRules(const ReportTemplate*) {
  return std::array{jsonx::OmitEmpty("sample_data"), jsonx::OmitEmpty("created_by"),
                    jsonx::OmitEmpty("updated_by")};
}

// The change set of an update: nullopt leaves the column as it is (an absent
// key or a JSON null in the body).
struct UpdateTemplateInput {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<RawJSON> template_data;
  std::optional<RawJSON> sample_data;
  std::optional<std::string> status;
};

// The body of a creation: a document given as JSON null counts as given.
struct CreateTemplateInput {
  std::string report_code;
  std::string name;
  std::string description;
  std::optional<RawJSON> template_data;
  std::optional<RawJSON> sample_data;
  std::string status;
};

struct ReportParameter {
  std::string name;
  std::string label;
  std::string type;  // integer, date or string
  bool required = false;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(ReportParameter, (), (name, label, type, required, description))
constexpr auto JSONRules(const ReportParameter*) {
  return std::array{jsonx::OmitEmpty("description")};
}

// A built-in report; sample_data is always written, null when there is none.
struct ReportDefinition {
  std::string code;
  std::string name;
  std::string module;
  std::string description;
  std::vector<ReportParameter> parameters;
  std::optional<RawJSON> sample_data;
};
BOOST_DESCRIBE_STRUCT(ReportDefinition, (),
                      (code, name, module, description, parameters, sample_data))

}  // namespace templates

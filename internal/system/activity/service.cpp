// The activity log with the object labels of its rows.
#include "internal/system/activity/service.hpp"

#include <map>
#include <string>
#include <vector>

namespace sysadmin {

ActivityService::ActivityService(std::shared_ptr<ActivityStore> store) : store_(std::move(store)) {}

// Fetches labels with one lookup per module on the page instead of one per row: ids are grouped by
// model_type, looked up, then matched back. Three rows of stores and two of users cost two
// lookups. Rows without a type or id, or without a label found, keep object_label as it was.
LogPage ActivityService::ListLogs(int64_t page, int64_t per_page, const LogQuery& q) const {
  LogPage out = store_->ListLogs(page, per_page, q);
  std::map<std::string, std::vector<int64_t>> ids;
  for (const auto& item : out.items) {
    if (item.model_type && item.model_id) ids[*item.model_type].push_back(*item.model_id);
  }
  std::map<std::string, std::map<int64_t, std::string>> labels;
  for (const auto& [module, list] : ids) labels[module] = store_->ObjectLabels(module, list);
  for (auto& item : out.items) {
    if (!item.model_type || !item.model_id) continue;
    const auto& of_module = labels[*item.model_type];
    auto it = of_module.find(*item.model_id);
    if (it != of_module.end()) item.object_label = it->second;
  }
  return out;
}

void ActivityService::ClearLogs() const { store_->ClearLogs(); }

}  // namespace sysadmin

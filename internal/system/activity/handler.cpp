/*
 * Serves the activity log over HTTP as a paged list and a clearing, both under /activity-logs with
 * a permission of their own. A list request has its paging and filters read first, and its time
 * bounds are checked before the service is asked. The rows that come back are turned into views
 * whose stored JSON columns appear as values. The service calls run inside httpresponse::Guarded,
 * while a bad bound is answered with 400 before that.
 */
#include "internal/system/activity/handler.hpp"

#include <boost/json/parse.hpp>

#include "internal/auth/middleware.hpp"
#include "internal/system/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/timeutil/rfc3339.hpp"

namespace sysadmin {
namespace {

namespace json = boost::json;
using httpserver::Request;
using httpserver::Response;


struct LogView {
  int64_t id = 0;
  std::optional<int64_t> user_id;
  std::optional<std::string> module;
  std::optional<std::string> action;
  std::optional<std::string> description;
  std::optional<std::string> model_type;
  std::optional<int64_t> model_id;
  std::optional<std::string> object_label;
  std::optional<json::value> old_values;
  std::optional<json::value> new_values;
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::string user_name;
};
// Boost.Describe knows only the members named here, so a field added to the struct must be added
// to this list as well.
BOOST_DESCRIBE_STRUCT(LogView, (),
                      (id, user_id, module, action, description, model_type, model_id,
                       object_label, old_values, new_values, ip_address, user_agent, created_at,
                       updated_at, user_name))
constexpr auto JSONRules(const LogView*) {
  // These keys disappear from an entry when empty, so a client must expect them to be absent. The
  // pointer parameter only ties the rules to the type.
  return std::array{jsonx::OmitEmpty("object_label"), jsonx::OmitEmpty("old_values"),
                    jsonx::OmitEmpty("new_values"), jsonx::OmitEmpty("user_name")};
}

// A stored JSON column as a value; text that does not parse is shown as text,
// an empty one not at all.
std::optional<json::value> StoredJSON(const std::optional<std::string>& text) {
  // A null column and an empty text both give nothing. The text {"a":1} becomes an object, while a
  // broken {"a": is returned as a JSON string, so one bad row cannot fail the whole list.
  if (!text || text->empty()) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec) return json::value(*text);
  return v;
}

// Filled by position, so the order must follow the members of LogView. Several neighbours share a
// type, and swapping module and action, for example, would still compile.
LogView ViewOf(const ActivityLog& a) {
  return LogView{a.id,           a.user_id,         a.module,
                 a.action,       a.description,     a.model_type,
                 a.model_id,     a.object_label,    StoredJSON(a.old_values),
                 StoredJSON(a.new_values), a.ip_address, a.user_agent,
                 a.created_at,   a.updated_at,      a.user_name};
}

// A time bound of the list: empty (open), a date or an RFC 3339 time, read by
// the shared readers so the database never meets a year it cannot hold.
bool TimeBoundOK(const Request& req, Response& res, std::string_view name,
                 const std::string& text) {
  // Either form will do: 2026-01-01 passes as a date and 2026-01-01T10:00:00+07:00 as a time.
  if (text.empty() || timeutil::BusinessClock::ParseDate(text) || timeutil::ReadRFC3339(text)) {
    return true;
  }
  // The answer is written here, so a caller that gets false must return without touching the
  // response.
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                      std::string(name) + " must be YYYY-MM-DD or an RFC 3339 time");
  return false;
}

}  // namespace

// ---- Activity log

void ActivityHandler::ListLogs(Request& req, Response& res) const {
  // Plain names, not a structured binding: the guarded body captures them.
  const paging::Page pages = Pages(req, kLogsPerPage);
  const int64_t page = pages.page, per_page = pages.per_page;
  LogQuery q{req.Query("module"), QueryInt(req, "user_id"), req.Query("date_from"),
             req.Query("date_to")};
  // The second bound is not checked once the first has failed, so a request with two bad bounds
  // gets one error, for date_from.
  if (!TimeBoundOK(req, res, "date_from", q.date_from) ||
      !TimeBoundOK(req, res, "date_to", q.date_to)) {
    return;
  }
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    LogPage p = service_->ListLogs(page, per_page, q);
    std::vector<LogView> items;
    items.reserve(p.items.size());
    for (const auto& a : p.items) items.push_back(ViewOf(a));
    // The total comes from the service and not from the items, which are one page only.
    httpresponse::OKPaginated(res, 200, req.request_id, items, page, per_page, p.total);
  });
}

void ActivityHandler::ClearLogs(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // Must come before NoContent, so that a clearing that throws is not answered as done.
    service_->ClearLogs();
    NoContent(res);
  });
}

// ---- Routes

void ActivityHandler::RegisterRoutes(httpserver::Group& g) const {
  using auth::RequirePermission;
  auto h = MethodRoutes(*this);

  auto& logs = g.Sub("/activity-logs");
  // Seeing the log and clearing it are separate permissions, so a role may hold the first without
  // the second.
  logs.Get("/", h(&ActivityHandler::ListLogs), {RequirePermission("system.activity-logs.view")});
  logs.Delete("/", h(&ActivityHandler::ClearLogs),
              {RequirePermission("system.activity-logs.delete")});
}

}  // namespace sysadmin

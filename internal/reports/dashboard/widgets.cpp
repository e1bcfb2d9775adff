// The dashboard widget lists: built-in per role, a stored per-role override
// and a stored per-user choice. Ids are the front end's and are not checked.
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/serialize.hpp>
#include <exception>
#include <map>

#include "internal/auth/context.hpp"
#include "internal/reports/dashboard/handler.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/logger/caught.hpp"

namespace reports {
namespace {

namespace json = boost::json;
using httpserver::Request;
using httpserver::Response;
using List = std::vector<std::string>;

// One app_settings row holds the policy of all roles, as an object of role name to list or null.
// User choices have a row each, see UserKey.
constexpr const char* kPolicyKey = "dashboard_widgets_policy";

// The order of the ids matters: admin, owner and gm inherit it, and DefaultPreference answers a
// role's list as its display order too.
const List& AllWidgets() {
  static const List all = {
      "net-cashflow", "pending-invoices", "supplier-debts", "pnl-summary", "cashflow",
      "aging-receivables", "cash-disbursement", "period-status", "month-revenue", "today-revenue",
      "revenue-trend", "recent-orders", "category-performance", "top-products", "recent-noo",
      "ao-performance", "sales-targets", "sales-visits", "lhpp-summary", "stock-value", "low-stock",
      "pending-pos", "goods-receipts", "delivery-orders", "stock-opname", "active-shifts",
      "pos-quick-access", "hr-attendance-summary", "hr-leaves", "hr-employees",
      "operational-alerts", "support-tickets"};
  return all;
}

// Built once; requests work on copies.
const std::map<std::string, std::optional<List>>& BuiltIn() {
  // The lambda runs once, on the first call; initialising a function static is thread-safe, and
  // the table is const afterwards.
  static const auto table = [] {
    std::map<std::string, std::optional<List>> t;
    // The chained assignment works because std::map does not move its entries when another key is
    // inserted.
    t["admin"] = t["owner"] = AllWidgets();
    List gm;
    // Derived by exclusion: an id added to AllWidgets reaches gm, admin and owner by itself, while
    // the lists written out below must be edited by hand.
    for (const auto& w : AllWidgets()) {
      if (w != "cash-disbursement" && w != "pos-quick-access") gm.push_back(w);
    }
    t["gm"] = gm;
    t["bm"] = List{"net-cashflow", "pending-invoices", "supplier-debts", "pnl-summary", "cashflow",
                   "month-revenue", "today-revenue", "revenue-trend", "recent-orders", "top-products",
                   "recent-noo", "ao-performance", "sales-targets", "sales-visits", "lhpp-summary",
                   "stock-value", "low-stock", "pending-pos", "goods-receipts", "delivery-orders",
                   "active-shifts", "operational-alerts", "support-tickets"};
    t["spv"] = List{"month-revenue", "today-revenue", "revenue-trend", "recent-orders",
                    "top-products", "category-performance", "recent-noo", "ao-performance",
                    "sales-targets", "sales-visits", "lhpp-summary", "pending-invoices", "low-stock",
                    "operational-alerts", "support-tickets"};
    t["sales"] = List{"month-revenue", "today-revenue", "revenue-trend", "recent-orders",
                      "top-products", "category-performance", "recent-noo", "ao-performance",
                      "sales-targets", "sales-visits", "operational-alerts", "support-tickets"};
    t["finance"] = t["finance_head"] =
        List{"net-cashflow", "pending-invoices", "supplier-debts", "pnl-summary", "cashflow",
             "aging-receivables", "cash-disbursement", "period-status", "stock-value",
             "revenue-trend", "lhpp-summary", "pending-pos", "operational-alerts",
             "support-tickets"};
    t["warehouse"] = List{"low-stock", "stock-value", "pending-pos", "goods-receipts",
                          "delivery-orders", "stock-opname", "top-products", "recent-orders",
                          "operational-alerts", "support-tickets"};
    t["store_manager"] = List{"today-revenue", "month-revenue", "revenue-trend", "recent-orders",
                              "top-products", "active-shifts", "pos-quick-access",
                              "cash-disbursement", "low-stock", "stock-value", "stock-opname",
                              "operational-alerts", "support-tickets"};
    t["cashier"] = List{"today-revenue", "active-shifts", "pos-quick-access", "top-products",
                        "cash-disbursement", "support-tickets"};
    t["hr_manager"] = t["hr_staff"] =
        List{"hr-attendance-summary", "hr-leaves", "hr-employees", "operational-alerts",
             "support-tickets"};
    // DefaultPreference falls back to this entry for an unknown role and dereferences it, so it
    // must stay and must hold a list.
    t["employee"] = List{"hr-attendance-summary", "support-tickets"};
    t["buyer"] = List{"supplier-debts", "pending-pos", "top-products", "support-tickets"};
    return t;
  }();
  return table;
}

using Policy = std::map<std::string, std::optional<List>>;

// Keeps null apart from an empty list: null gives nullopt and [] gives a list of no widgets.
// Anything but an array of strings, such as ["a", 1], throws, so callers handling outside input
// need a catch.
std::optional<List> ListOf(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  List out;
  for (const json::value& w : v.as_array()) out.emplace_back(w.as_string());
  return out;
}

// The reverse of ListOf: nullopt becomes JSON null, so a role without a list survives storing and
// reading back.
json::value ToJSON(const std::optional<List>& l) {
  if (!l) return nullptr;
  return json::array(l->begin(), l->end());
}

json::object ToJSON(const Policy& p) {
  json::object out;
  for (const auto& [role, list] : p) out[role] = ToJSON(list);
  return out;
}

// A store without settings and a key that is absent both give nullopt, and callers treat them
// alike.
std::optional<std::string> Read(const DashboardService& svc, const std::string& key) {
  SettingsStore* s = svc.Settings();
  if (!s) return std::nullopt;
  return s->GetAppSetting(key);
}

// The built-ins with every role of the stored text laid over them.
Policy Overlaid(const std::optional<std::string>& stored) {
  Policy p = BuiltIn();
  if (!stored || stored->empty()) return p;
  try {
    // Everything is parsed into `over` before p is touched. With {"sales":["low-stock"],"buyer":5}
    // the second member throws, and sales keeps its built-in list too instead of a half-applied
    // policy.
    Policy over;
    const json::value doc = json::parse(*stored);
    for (const auto& [role, list] : doc.as_object()) {
      over[std::string(role)] = ListOf(list);
    }
    // A stored role replaces the built-in list as a whole, with null as well, and a role unknown
    // to the built-ins is added.
    for (auto& [role, list] : over) p[role] = std::move(list);
  } catch (const std::exception& e) {
    // A stored policy that no longer reads: the built-ins serve.
    logger::WarnCaught("dashboard_widget_policy_unreadable", e);
  }
  return p;
}

// The built-ins with every stored role laid over them.
Policy Effective(const DashboardService& svc) { return Overlaid(Read(svc, kPolicyKey)); }

// User 7 gets the key dashboard_widgets_user_7. Changing the prefix would orphan the choices
// already stored.
std::string UserKey(int64_t id) { return "dashboard_widgets_user_" + std::to_string(id); }

// The one shape used for both stored and answered preferences: widgets is present even when null,
// while order is left out when missing or empty.
json::object Preference(const std::optional<List>& widgets, const std::optional<List>& order) {
  json::object out;
  out["widgets"] = ToJSON(widgets);
  if (order && !order->empty()) out["order"] = ToJSON(order);
  return out;
}

json::object DefaultPreference(const DashboardService& svc, const std::string& role) {
  const Policy p = Effective(svc);
  const auto it = p.find(role);
  // An unknown role gets the built-in employee list, not a stored override of employee. A known
  // role whose entry is null keeps that null, and the answer then has no order.
  const std::optional<List> list = it != p.end() ? it->second : *BuiltIn().at("employee");
  return Preference(list, list);
}

// The body's first JSON value as an object; nullopt when it is not one.
std::optional<json::object> Body(const Request& req) {
  try {
    json::stream_parser p;
    boost::system::error_code ec;
    // write_some stops once the first value is complete, so text after it is ignored:
    // {"widgets":[]} followed by more text still reads as the object.
    p.write_some(req.body.data(), req.body.size(), ec);
    // Ends the input for a value that is not complete yet. A body cut off within an object, or an
    // empty one, gets its error here.
    if (!ec && !p.done()) p.finish(ec);
    if (ec || !p.done()) return std::nullopt;
    json::value v = p.release();
    if (!v.is_object()) return std::nullopt;
    return v.as_object();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void BadBody(const Request& req, Response& res, const char* message) {
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, message);
}

// Writes the 401 itself when there is no user, so a handler must return at once on null and not
// answer again.
const auth::User* Caller(const Request& req, Response& res) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) {
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Unauthenticated");
  }
  return u;
}

// A missing member and a null one both give nullopt; a member of the wrong type throws from
// ListOf.
std::optional<List> Widgets(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  return ListOf(*v);
}

}  // namespace

void DashboardHandler::GetWidgetPolicy(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // Answers every role, stored overrides included, and not just the caller's own.
    httpresponse::OK(res, 200, req.request_id, ToJSON(Effective(*svc_)));
  });
}

void DashboardHandler::SetRoleWidgetPolicy(Request& req, Response& res) const {
  std::string role(req.PathParam("role"));
  // Rejects an empty or all-blank name. Other names are not compared with the built-in roles, so a
  // new role can be given a policy.
  if (role.find_first_not_of(" \t\r\n") == std::string::npos) {
    return BadBody(req, res, "Role tidak valid");
  }
  const auto body = Body(req);
  std::optional<List> widgets;
  try {
    if (!body) return BadBody(req, res, "Format body tidak valid");
    // Read outside Guarded with a catch of its own, so a wrongly typed list is answered as a 400
    // rather than as an internal error.
    widgets = Widgets(*body, "widgets");
  } catch (const std::exception&) {
    return BadBody(req, res, "Format body tidak valid");
  }
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    Policy p = Effective(*svc_);
    // A missing or null widgets stores null for the role; it does not bring back the built-in
    // list.
    p[role] = widgets;
    if (SettingsStore* s = svc_->Settings()) {
      // Only this role's entry is laid over the stored policy (the whole
      // policy on the first write): an edit of another role made meanwhile,
      // through any process, stays.
      json::object patch;
      patch[role] = ToJSON(widgets);
      // The answer is rebuilt from the text the merge returned, so it shows other roles' edits
      // made since p was read. After the first write the row holds every role, and a later change
      // to BuiltIn no longer shows for those roles.
      p = Overlaid(
          s->MergeAppSetting(kPolicyKey, json::serialize(ToJSON(p)), json::serialize(patch)));
    }
    httpresponse::OK(res, 200, req.request_id, ToJSON(p));
  });
}

void DashboardHandler::GetUserWidgetPreferences(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    if (const auto stored = Read(*svc_, UserKey(u->id))) {
      try {
        const json::value doc = json::parse(*stored);
        const json::object& o = doc.as_object();
        const auto widgets = Widgets(o, "widgets");
        // An empty or null stored list counts as no choice and falls through to the role's
        // default.
        if (widgets && !widgets->empty()) {
          // The order is read inside the same try, so an unreadable order also leads to the
          // default.
          return httpresponse::OK(res, 200, req.request_id, Preference(widgets, Widgets(o, "order")));
        }
      } catch (const std::exception& e) {
        // A stored choice that no longer reads: the role's default serves.
        req.Log().Warn("dashboard_widget_preference_unreadable",
                       {{"err", json::string(e.what())}});
      }
    }
    httpresponse::OK(res, 200, req.request_id, DefaultPreference(*svc_, u->role));
  });
}

void DashboardHandler::SetUserWidgetPreferences(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  const auto body = Body(req);
  json::object pref;
  try {
    if (!body) return BadBody(req, res, "Format body tidak valid");
    // Builds the document from the two known members, so others in the body are dropped. A wrong
    // type in either one is answered as a 400.
    pref = Preference(Widgets(*body, "widgets"), Widgets(*body, "order"));
  } catch (const std::exception&) {
    return BadBody(req, res, "Format body tidak valid");
  }
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // Replaces the user's earlier choice as a whole: a body without order also removes the order
    // stored before.
    if (SettingsStore* s = svc_->Settings()) s->UpsertAppSetting(UserKey(u->id), json::serialize(pref));
    httpresponse::OK(res, 200, req.request_id, pref);
  });
}

void DashboardHandler::ResetUserWidgetPreferences(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // A delete that failed is answered as the failure it is.
    if (SettingsStore* s = svc_->Settings()) s->DeleteAppSetting(UserKey(u->id));
    // Once the row is gone this is what GetUserWidgetPreferences would answer, so the caller sees
    // the restored default directly.
    httpresponse::OK(res, 200, req.request_id, DefaultPreference(*svc_, u->role));
  });
}

}  // namespace reports

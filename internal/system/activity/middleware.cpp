/*
 * Records the successful changes of signed-in users as activity rows. The middleware lets the
 * request run first, then decides from the user, status, method and path whether it counts. The
 * path is split into module, action and object id, and for a POST without an id in its path the id
 * is taken from the JSON answer. The insert is left until after the answer, and a failure there is
 * logged and does not reach the client.
 */
#include "internal/system/activity/middleware.hpp"

#include <array>
#include <boost/json/parse.hpp>
#include <cctype>
#include <charconv>

#include "internal/auth/context.hpp"
#include "internal/system/text.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {
namespace {

constexpr std::string_view kAPIPrefix = "/api/v1";

// As second segment of a path these words belong to the action and do not extend the module. The
// size is written out and has to grow with the list.
constexpr std::array<std::string_view, 23> kActionVerbs = {
    "login",    "logout", "register", "cancel", "confirm", "approve",  "toggle",   "close",
    "complete", "merge",  "split",    "void",   "pay",     "payments", "status",   "verify",
    "sweep",    "render", "export",   "print",  "receipt", "barcodes", "shipments"};

bool IsActionVerb(std::string_view word) {
  for (auto v : kActionVerbs) {
    if (v == word) return true;
  }
  return false;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because tolower is undefined for negative values, which a plain char may
  // hold for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A signed 64-bit decimal, an optional sign included.
std::optional<int64_t> Int64Segment(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (start == s.size()) return std::nullopt;
  // Checking the digits first also refuses "+-5", which would otherwise pass as -5 once the plus
  // is skipped.
  for (size_t i = start; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  // from_chars accepts a leading minus but no plus, so only the plus is stepped over.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t v = 0;
  auto r = std::from_chars(begin, s.data() + s.size(), v);
  // A number beyond 64 bits, such as 9223372036854775808, ends here and is then treated as a word
  // of the path.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool Mutating(std::string_view method) {
  return method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

}  // namespace

// POST /api/v1/cashier/shifts/7/close gives module "cashier/shifts", id 7 and action "post/close".
// POST /api/v1/auth/login gives module "auth" and action "post/login", since login is a verb.
Classification Classify(std::string_view path, std::string_view method) {
  if (auto at = path.find(kAPIPrefix); at != std::string_view::npos) {
    path.remove_prefix(at + kAPIPrefix.size());
  }
  std::vector<std::string_view> segments;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Empty pieces are dropped, so doubled or trailing slashes do not change the result.
    if (j > i) segments.push_back(path.substr(i, j - i));
    i = j + 1;
  }

  Classification c;
  c.action = Lower(method);
  if (segments.empty()) return c;
  c.module = std::string(segments[0]);
  std::vector<std::string> extra;
  for (size_t k = 1; k < segments.size(); ++k) {
    if (auto id = Int64Segment(segments[k])) {
      // Numbers are tested before words, so an id never becomes part of the module or the action.
      c.id = id;  // the last number wins
    } else if (k == 1 && !IsActionVerb(Lower(segments[k]))) {
      c.module += '/';
      c.module += segments[k];
    } else {
      extra.push_back(Lower(segments[k]));
    }
  }
  for (const auto& word : extra) {
    c.action += '/';
    c.action += word;
  }
  return c;
}

// Expects the shape {"data":{"id":7}} and gives nothing for any other, so the row is then written
// without an object id.
std::optional<int64_t> CreatedID(const httpserver::Response& res) {
  if (!res.headers.Get("Content-Type").starts_with("application/json")) return std::nullopt;
  std::string_view body = res.body;
  // An object cut off at the bound no longer parses, so a larger answer yields no id.
  if (body.size() > kCapturedBodyBytes) body = body.substr(0, kCapturedBodyBytes);
  if (body.empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* data = v.get_object().if_contains("data");
  if (!data || !data->is_object()) return std::nullopt;
  const auto* id = data->get_object().if_contains("id");
  if (!id) return std::nullopt;
  if (id->is_int64() && id->get_int64() != 0) return id->get_int64();
  if (id->is_uint64() && id->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(id->get_uint64());
  }
  return std::nullopt;
}

httpserver::Middleware ActivityLogMiddleware(std::shared_ptr<LogWriter> writer,
                                             middleware::ClientIPFunc client_ip,
                                             std::vector<std::string> skip) {
  return [writer = std::move(writer), client_ip = std::move(client_ip), skip = std::move(skip)](
             httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
    // Everything below depends on the outcome, so the handler has to finish first.
    next(req, res);

    const auth::User* user = auth::UserFrom(req);
    if (user == nullptr) return;
    // A status left at 0 counts as 200, so such an answer is recorded as a success.
    int status = res.status == 0 ? 200 : res.status;
    if (status >= 400 || !Mutating(req.method)) return;
    for (const auto& s : skip) {
      // Matches anywhere in the path and not only at its start, so a short entry can silence more
      // routes than intended.
      if (req.path.find(s) != std::string::npos) return;
    }

    Classification c = Classify(req.path, req.method);
    // An id in the path wins; the answer is searched only when a POST has none.
    if (!c.id && req.method == "POST") c.id = CreatedID(res);
    std::string ip = client_ip ? client_ip(req) : req.remote_ip;

    CreateActivityLogParams p;
    p.user_id = user->id;
    p.module = ValidUTF8(c.module);
    p.action = ValidUTF8(c.action);
    p.description = ValidUTF8(req.method + " " + req.path);
    p.model_type = p.module;
    p.model_id = c.id;
    // Cleaned before it is cut, so the limit is applied to valid text.
    p.ip_address = CutUTF8(ValidUTF8(ip), kIPAddressChars);
    p.user_agent = ValidUTF8(req.headers.Get("User-Agent"));
    // The row is written once the answer is on its way: the client does not
    // wait for its commit, and the connection's next request still sees it.
    res.AfterAnswer([writer, p = std::move(p), log = req.Log()] {
      // The answer can no longer change at this point, so a failed insert is only logged. The
      // module, action and user id read in the warning were all set above.
      try {
        writer->InsertLog(p);
      } catch (const std::exception& e) {
        log.Warn("audit_log_insert_failed", {{"module", boost::json::string(*p.module)},
                                             {"action", boost::json::string(*p.action)},
                                             {"user_id", *p.user_id},
                                             {"err", e.what()}});
      }
    });
  };
}

// A change whose path contains one of these leaves no row.
std::vector<std::string> DefaultSkipList() { return {"/dashboard", "/sales-tracking/locations"}; }

}  // namespace sysadmin

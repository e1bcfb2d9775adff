#include "internal/push/push.hpp"

#include <curl/curl.h>

#include <boost/json/array.hpp>
#include <exception>
#include <mutex>
#include <thread>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"

namespace push {
namespace {

constexpr std::string_view kFindByRoles =
    "SELECT ps.id, ps.user_id, ps.endpoint FROM push_subscriptions ps "
    "JOIN users u ON u.id = ps.user_id "
    "WHERE u.is_active AND u.role = ANY($1::text[]) ORDER BY ps.id DESC";

constexpr std::string_view kDeleteByEndpoint = "DELETE FROM push_subscriptions WHERE endpoint = $1";

// Host of the FCM push service; its endpoints also want the server key.
constexpr std::string_view kFCMHost = "fcm.googleapis.com";
constexpr long kTimeoutMs = 6000;

// A PostgreSQL text[] literal; every element quoted and escaped.
std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

std::vector<Subscription> PgRepository::FindByRoles(const std::vector<std::string>& roles) {
  return database::ScanAll<Subscription>(pool_->Query(kFindByRoles, TextArray(roles)));
}

void PgRepository::DeleteByEndpoint(const std::string& endpoint) {
  pool_->Exec(kDeleteByEndpoint, endpoint);
}

long HTTPSender::Deliver(const std::string& endpoint, const std::string& json) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) throw errors::Text("push: no transfer handle");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw errors::Text("push: header list");
    (void)headers.release();
    headers.reset(next);
  };
  add("Content-Type: application/json");
  add("TTL: 120");
  add("Urgency: high");
  add("Expect:");
  if (!fcm_key_.empty() && endpoint.find(kFCMHost) != std::string::npos) {
    add("Authorization: key=" + fcm_key_);
  }
  CURL* c = h.get();
  bool ok = curl_easy_setopt(c, CURLOPT_URL, endpoint.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size())) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str()) == CURLE_OK;
  if (!ok) throw errors::Text("push: request not made");
  if (curl_easy_perform(c) != CURLE_OK) throw errors::Text("push: delivery failed");
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<Sender> sender,
                 std::shared_ptr<const logger::Logger> log)
    : repo_(std::move(repo)), sender_(std::move(sender)), log_(std::move(log)) {}

int Service::SendToRoles(const std::vector<std::string>& roles, const Payload& payload) const {
  std::vector<Subscription> subs;
  try {
    subs = repo_->FindByRoles(roles);
  } catch (const std::exception& e) {
    if (log_) {
      boost::json::array names;
      for (const auto& r : roles) names.emplace_back(r);
      log_->Error("push: find subscriptions for roles", {{"roles", names}, {"err", e.what()}});
    }
    return 0;
  }
  if (subs.empty()) return 0;
  auto json = std::make_shared<const std::string>(jsonx::ToJSON(payload));
  int started = 0;
  for (const Subscription& s : subs) {
    try {
      std::thread([repo = repo_, sender = sender_, json, endpoint = s.endpoint] {
        try {
          const long status = sender->Deliver(endpoint, *json);
          if (status == 404 || status == 410) repo->DeleteByEndpoint(endpoint);
        } catch (...) {
          // Dropped: a notice is never retried.
        }
      }).detach();
      ++started;
    } catch (const std::exception&) {
      // No thread to run it: this delivery is dropped like a failed one.
    }
  }
  return started;
}

}  // namespace push

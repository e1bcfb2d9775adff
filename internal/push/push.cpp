/*
 * Stores push subscriptions and delivers notices to them over HTTPS. A send reads the rows of a
 * user or of some roles and queues one job per row on a bounded worker pool. Each job checks the
 * endpoint, prepares the body, posts it and deletes the rows of an endpoint reported gone.
 * CheckEndpoint hands on the address it passed, and the sender connects to that address instead of
 * looking the name up again. Jobs share the Core, so they do not depend on the caller's data.
 */
#include "internal/push/push.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/httpserver/workerpool.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/caught.hpp"

namespace push {
namespace {

// Shared by both selects so that they fill a Subscription from the same columns. The ps prefix is
// needed because the role query joins users, which has an id too.
constexpr std::string_view kColumns =
    "ps.id, ps.user_id, ps.endpoint, ps.p256dh, ps.auth, ps.device_token, ps.app, "
    "ps.user_agent, ps.created_at, ps.updated_at";

// Deactivated users are left out here; the lookup by user id has no such condition.
const std::string kFindByRoles =
    "SELECT " + std::string(kColumns) +
    " FROM push_subscriptions ps JOIN users u ON u.id = ps.user_id "
    "WHERE u.is_active AND u.role = ANY($1::text[]) ORDER BY ps.id DESC";

const std::string kFindByUser = "SELECT " + std::string(kColumns) +
                                " FROM push_subscriptions ps WHERE ps.user_id = $1 "
                                "ORDER BY ps.id DESC";

// Registering the same endpoint again for a user refreshes its keys and labels but keeps the row's
// id and created_at. The conflict clause needs a unique constraint on (user_id, endpoint), so two
// users may each hold the same endpoint.
constexpr std::string_view kSave =
    "INSERT INTO push_subscriptions "
    "(user_id, endpoint, p256dh, auth, device_token, app, user_agent, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, NOW(), NOW()) "
    "ON CONFLICT (user_id, endpoint) DO UPDATE SET p256dh = EXCLUDED.p256dh, "
    "auth = EXCLUDED.auth, device_token = EXCLUDED.device_token, app = EXCLUDED.app, "
    "user_agent = EXCLUDED.user_agent, updated_at = NOW() "
    "RETURNING id, created_at, updated_at";

constexpr std::string_view kDelete =
    "DELETE FROM push_subscriptions WHERE user_id = $1 AND endpoint = $2";
// Without a user id this removes the endpoint for every user who registered it, since an endpoint
// that is gone is gone for them all.
constexpr std::string_view kDeleteByEndpoint = "DELETE FROM push_subscriptions WHERE endpoint = $1";

// Bounds the whole transfer, connecting included, and so how long the destructor may wait for a
// delivery in flight.
constexpr long kTimeoutMs = 6000;

// A PostgreSQL text[] literal; every element quoted and escaped.
std::string TextArray(const std::vector<std::string>& items) {
  // The roles admin and a"b give {"admin","a\"b"}. No roles give {}, which ANY matches against
  // nothing, so no subscription is found.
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

std::string Trim(std::string s) {
  const size_t first = s.find_first_not_of(" \t\r\n\v\f");
  // Text of nothing but whitespace becomes empty, which Subscribe relies on to refuse a blank
  // endpoint.
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, so a char above 127 has to pass through
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An entry with a leading dot covers subdomains only: ".example.com" admits "a.example.com" but
// not "example.com". Other entries must match in full. The host must already be in lower case, and
// an empty list admits nothing.
bool HostAllowed(const std::string& host, const std::vector<std::string>& allowed) {
  for (const std::string& raw : allowed) {
    const std::string entry = Lower(raw);
    if (entry.empty()) continue;
    if (entry.front() == '.') {
      if (host.size() > entry.size() && host.ends_with(entry)) return true;
    } else if (host == entry) {
      return true;
    }
  }
  return false;
}

// Takes the four address bytes in network order. The masks test a range by its top bits:
// 172.31.x.x is refused because 31 & 0xF0 is 16, while 172.32.x.x gives 32 and passes. Loopback is
// decided first and by the flag alone.
bool V4Allowed(const unsigned char* a, bool allow_loopback) {
  const unsigned b0 = a[0], b1 = a[1];
  if (b0 == 127) return allow_loopback;
  if (b0 == 0 || b0 == 10) return false;                  // unspecified, private
  if (b0 == 100 && (b1 & 0xC0) == 64) return false;       // shared address space
  if (b0 == 169 && b1 == 254) return false;               // link-local, metadata services
  if (b0 == 172 && (b1 & 0xF0) == 16) return false;       // private
  if (b0 == 192 && b1 == 168) return false;               // private
  if (b0 == 192 && b1 == 0 && a[2] == 0) return false;    // protocol assignments
  if (b0 == 198 && (b1 == 18 || b1 == 19)) return false;  // benchmarking
  if (b0 >= 224) return false;                            // multicast, reserved, broadcast
  return true;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Reporting every byte as consumed keeps curl going; a smaller count would abort the transfer.
// Without a callback curl would write the answer to standard output.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

std::string RolesText(const std::vector<std::string>& roles) {
  std::string out;
  for (const auto& r : roles) out += (out.empty() ? "" : ",") + r;
  return out;
}


// What the upsert returns.
struct SubscriptionSaved {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
// Scan works from this description, so keep it in step with the RETURNING list of kSave.
BOOST_DESCRIBE_STRUCT(SubscriptionSaved, (), (id, created_at, updated_at))

}  // namespace

Payload Notice(std::string title, std::string body, std::string url) {
  return Payload{std::move(title), std::move(body), std::string(kIcon), std::string(kBadge),
                 std::string(kSound), std::move(url)};
}

// ---- store ----

void PgRepository::Save(Subscription& s) {
  database::Row row = pool_->QueryRow(kSave, s.user_id, s.endpoint, s.p256dh, s.auth,
                                      s.device_token, s.app, s.user_agent);
  const auto saved = database::Scan<SubscriptionSaved>(row);
  // The stored values go back into the caller's object. After a repeat registration these are the
  // existing row's id and creation time.
  s.id = saved.id;
  s.created_at = saved.created_at;
  s.updated_at = saved.updated_at;
}

void PgRepository::Delete(int64_t user_id, const std::string& endpoint) {
  pool_->Exec(kDelete, user_id, endpoint);
}

void PgRepository::DeleteByEndpoint(const std::string& endpoint) {
  pool_->Exec(kDeleteByEndpoint, endpoint);
}

std::vector<Subscription> PgRepository::FindByUser(int64_t user_id) {
  return database::ScanAll<Subscription>(pool_->Query(kFindByUser, user_id));
}

std::vector<Subscription> PgRepository::FindByRoles(const std::vector<std::string>& roles) {
  return database::ScanAll<Subscription>(pool_->Query(kFindByRoles, TextArray(roles)));
}

// ---- endpoint check ----

std::vector<std::string> SystemResolver(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  // A failed lookup gives an empty list, not an exception; CheckEndpoint decides whether that is a
  // refusal.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (p->ai_family == AF_INET) {
      src = &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
    } else if (p->ai_family == AF_INET6) {
      src = &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr;
    }
    if (src != nullptr && inet_ntop(p->ai_family, src, buf, sizeof buf) != nullptr) {
      out.emplace_back(buf);
    }
  }
  freeaddrinfo(res);
  return out;
}

// Judges one address in text form. Text that parses as neither IPv4 nor IPv6 is refused.
bool AddressAllowed(const std::string& address, bool allow_loopback) {
  unsigned char a[16];
  if (inet_pton(AF_INET, address.c_str(), a) == 1) return V4Allowed(a, allow_loopback);
  if (inet_pton(AF_INET6, address.c_str(), a) != 1) return false;
  static const unsigned char kZero[16] = {};
  // IPv4-mapped and IPv4-compatible forms are judged as the IPv4 address.
  if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF) {
    return V4Allowed(a + 12, allow_loopback);
  }
  if (std::memcmp(a, kZero, 15) == 0) {
    if (a[15] == 1) return allow_loopback;  // ::1
    return false;                            // :: and the old compatible forms
  }
  if (a[0] == 0xFF) return false;                     // multicast
  // The mask keeps the top two bits of the second byte, so this covers fe80 to febf and the next
  // line fec0 to feff.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;  // link-local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;  // site-local
  // Masking the lowest bit lets one test cover both fc and fd.
  if ((a[0] & 0xFE) == 0xFC) return false;            // unique local
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return false;  // docs
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B) {
    return V4Allowed(a + 12, allow_loopback);  // NAT64 of an IPv4 address
  }
  return true;
}

// Checks a URL step by step and returns where to connect. Every refusal throws the same error,
// without saying which rule failed. With require_address false, a name that does not resolve may
// still pass, and the returned address is then empty; such a Target cannot be delivered to.
Target CheckEndpoint(std::string_view url, const EndpointPolicy& policy, const Resolver* resolve,
                     bool require_address) {
  auto refused = [] { return errors::New(ErrEndpointNotAllowed); };
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) throw refused();
  const boost::urls::url_view u = *parsed;
  if (Lower(std::string(u.scheme())) != "https") throw refused();
  if (u.has_userinfo()) throw refused();
  Target t;
  // Set only when the host is written as an IP address, in which case no lookup is made.
  std::string literal;
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      literal = u.host_ipv4_address().to_string();
      t.host = literal;
      break;
    case boost::urls::host_type::ipv6:
      literal = u.host_ipv6_address().to_string();
      t.host = literal;
      break;
    case boost::urls::host_type::name:
      t.host = Lower(std::string(u.host_name()));
      break;
    default:
      throw refused();
  }
  if (t.host.empty()) throw refused();
  // Without a port, Target's default stays. Five digits can still exceed the range: for 99999
  // port_number returns 0, which the zero check refuses.
  if (u.has_port()) {
    if (u.port().empty() || u.port().size() > 5) throw refused();
    t.port = u.port_number();
    if (t.port == 0) throw refused();
  }
  // The list applies to literal addresses as well as names, and it is consulted before any lookup
  // is made.
  if (!HostAllowed(t.host, policy.allowed_hosts)) throw refused();

  std::vector<std::string> addresses;
  if (!literal.empty()) {
    addresses.push_back(literal);
  } else if (resolve != nullptr && *resolve) {
    addresses = (*resolve)(t.host);
    if (addresses.empty() && require_address) throw refused();
  } else if (require_address) {
    throw refused();
  }
  // Starts false when there are no addresses, so a name that did not resolve cannot use a port
  // other than 443.
  bool all_loopback = !addresses.empty();
  for (const std::string& a : addresses) {
    // One refused address refuses the whole name, even if the others would pass.
    if (!AddressAllowed(a, policy.allow_loopback)) throw refused();
    if (AddressAllowed(a, true) && !AddressAllowed(a, false)) continue;  // loopback
    all_loopback = false;
  }
  // Only an admitted loopback address may use another port than 443.
  if (t.port != 443 && !(policy.allow_loopback && all_loopback)) throw refused();
  // This is the address Deliver connects to; the others were checked but are not tried.
  if (!addresses.empty()) t.address = addresses.front();
  // Decides whether Deliver may add the configured key to an unsigned request. An empty fcm_host
  // matches no target.
  t.fcm = !policy.fcm_host.empty() && t.host == Lower(policy.fcm_host);
  return t;
}

// ---- delivery ----

long HTTPSender::Deliver(const Target& target, const std::string& endpoint,
                         const Outgoing& out) {
  static std::once_flag init;
  // Deliveries run on several worker threads, so the global set-up must happen exactly once,
  // before the first handle is made.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (target.address.empty()) throw errors::Text("push: endpoint not resolved");
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) throw errors::Text("push: no transfer handle");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [](std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
    // The append returns the head of the list, often the pointer already held. Ownership is
    // therefore released before the reset, or the reset would free the list just extended. On
    // failure the old list is untouched and still freed by its owner.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw errors::Text("push: header list");
    (void)list.release();
    list.reset(next);
  };
  add(headers, "Content-Type: application/json");
  add(headers, "TTL: 120");
  add(headers, "Urgency: high");
  // A header name with no value removes the header, so curl does not pause for a 100 Continue
  // before sending a larger body.
  add(headers, "Expect:");
  if (out.encrypted) add(headers, "Content-Encoding: aes128gcm");
  // One Authorization per request: the VAPID one when the body is signed.
  if (!out.authorization.empty()) {
    add(headers, "Authorization: " + out.authorization);
  } else if (target.fcm && !options_.fcm_key.empty()) {
    add(headers, "Authorization: key=" + options_.fcm_key);
  }
  // Whatever host name curl reads from the URL, the connection goes to the
  // address that passed the check.
  const bool v6 = target.address.find(':') != std::string::npos;
  // An IPv6 address needs brackets, or its colons would be read as separators in the curl entries
  // below.
  const std::string host = v6 ? "[" + target.address + "]" : target.address;
  const std::string port = std::to_string(target.port);
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  add(connect_to, "::" + host + ":" + port);
  // The address is already known: no resolver thread per delivery.
  std::unique_ptr<curl_slist, ListDeleter> resolve;
  add(resolve, host + ":" + port + ":" + target.address);
  CURL* c = h.get();
  // Each option is set only if the ones before it succeeded, so the single test below catches any
  // failure before a request is sent.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, endpoint.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // A redirect comes back as its status, so the notice goes only to the endpoint that was checked.
  ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // Proxies named in the environment are ignored, since a proxy would make the connection in place
  // of the chosen address.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK;
  // Curl must not use signals for timeouts here, because transfers run in several threads.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(out.body.size())) == CURLE_OK;
  // Curl keeps only the pointer, so the body must stay alive until the transfer ends. The size is
  // given separately because an encrypted body may contain zero bytes.
  ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, out.body.data()) == CURLE_OK;
  if (ok && !options_.ca_file.empty()) {
    // The default certificate directory is cleared too, or its certificates would count beside
    // those in ca_file.
    ok = curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!ok) throw errors::Text("push: request not made");
  // Off the event loop: the calling coroutine waits without holding it.
  CURLcode rc = CURLE_OK;
  fiber::Blocking([&] { rc = curl_easy_perform(c); });
  if (rc != CURLE_OK) throw errors::Text("push: delivery failed");
  long status = 0;
  // An HTTP error status is returned, not thrown; only a failed transfer throws. The caller needs
  // the code to recognise endpoints that are gone.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// ---- service ----

// What the pool's jobs need; never the pool itself, which the service stops
// (waiting for its jobs) before any of this goes.
struct Service::Core {
  std::shared_ptr<Repository> repo;
  std::shared_ptr<Sender> sender;
  std::shared_ptr<const logger::Logger> log;
  ServiceOptions options;
};

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<Sender> sender,
                 std::shared_ptr<const logger::Logger> log, ServiceOptions options)
    : core_(std::make_shared<Core>()) {
  core_->repo = std::move(repo);
  core_->sender = std::move(sender);
  core_->log = std::move(log);
  // Filled in before the options are stored, so the resolver passed to CheckEndpoint is set
  // whenever the caller left it out.
  if (!options.resolve) options.resolve = SystemResolver;
  core_->options = std::move(options);
  // The Core is complete before the pool exists, because jobs read it. Zero or negative thread
  // counts and a zero queue limit are raised to 1.
  pool_ = std::make_unique<httpserver::WorkerPool>(
      std::max(1, core_->options.sender_threads), std::max<size_t>(1, core_->options.queue_limit));
  pool_->Expose("push");
}

// Deliveries still queued are lost, as any notice is at shut-down; those in
// flight end within their six seconds.
Service::~Service() {
  // Jobs posted by the Later methods hold a bare this, so the workers must have ended before the
  // members go.
  pool_->Discard();
  pool_->Stop(true);
}

const std::string& Service::VapidPublicKey() const { return core_->options.vapid_public_key; }

Subscription Service::Subscribe(int64_t user_id, const std::string& user_agent,
                                std::string endpoint, std::string p256dh, std::string auth,
                                std::string device_token, std::string app) const {
  Subscription s;
  s.endpoint = Trim(std::move(endpoint));
  if (s.endpoint.empty()) throw errors::New(ErrEndpointRequired);
  // Only the check matters here and its Target is dropped. A name that does not resolve now is
  // still accepted, because each delivery checks again and then requires an address.
  CheckEndpoint(s.endpoint, core_->options.policy, &core_->options.resolve, false);
  s.user_id = user_id;
  s.app = Lower(Trim(std::move(app)));
  // A subscription that names no app is stored under "erp".
  if (s.app.empty()) s.app = "erp";
  s.p256dh = Trim(std::move(p256dh));
  s.auth = Trim(std::move(auth));
  s.device_token = Trim(std::move(device_token));
  s.user_agent = user_agent;
  core_->repo->Save(s);
  return s;
}

void Service::Unsubscribe(int64_t user_id, std::string endpoint) const {
  // Trimmed as in Subscribe, so the text matches what was stored. An endpoint the user does not
  // hold deletes nothing.
  core_->repo->Delete(user_id, Trim(std::move(endpoint)));
}

int Service::SendToUser(int64_t user_id, const Payload& payload) const {
  std::vector<Subscription> subs;
  // A failed lookup is logged and returned as 0, so a notice that cannot be sent does not throw
  // into the caller's work. The caller cannot tell this from a user without devices.
  try {
    subs = core_->repo->FindByUser(user_id);
  } catch (const std::exception& e) {
    if (core_->log) {
      core_->log->Error("push_subscriptions_unread", {{"user_id", user_id}, {"err", e.what()}});
    }
    return 0;
  }
  return Dispatch(subs, payload);
}

int Service::SendToRoles(const std::vector<std::string>& roles, const Payload& payload) const {
  std::vector<Subscription> subs;
  // The same rule as in SendToUser: a failed lookup is logged with the roles and counts as nothing
  // queued.
  try {
    subs = core_->repo->FindByRoles(roles);
  } catch (const std::exception& e) {
    if (core_->log) {
      boost::json::array names;
      for (const auto& r : roles) names.emplace_back(r);
      core_->log->Error("push_subscriptions_unread", {{"roles", names}, {"err", e.what()}});
    }
    return 0;
  }
  return Dispatch(subs, payload);
}

void Service::SendToUserLater(int64_t user_id, const Payload& payload) const {
  // Even the lookup runs on a worker, so the caller does no database work. That job then posts the
  // deliveries to the same pool without waiting for them, so a single worker cannot block itself.
  // The arguments are copied because the caller's may be gone by then.
  if (!pool_->TryPost([this, user_id, payload] { SendToUser(user_id, payload); }) && core_->log) {
    core_->log->Warn("push_queue_full", {{"user_id", user_id}});
  }
}

void Service::SendToRolesLater(const std::vector<std::string>& roles,
                               const Payload& payload) const {
  if (!pool_->TryPost([this, roles, payload] { SendToRoles(roles, payload); }) && core_->log) {
    core_->log->Warn("push_queue_full", {{"roles", boost::json::string(RolesText(roles))}});
  }
}

int Service::Dispatch(const std::vector<Subscription>& subs, const Payload& payload) const {
  if (subs.empty()) return 0;
  // The payload is serialised once and shared by the jobs; only encryption differs between
  // subscriptions.
  auto json = std::make_shared<const std::string>(jsonx::ToJSON(payload));
  int queued = 0;
  int dropped = 0;
  for (const Subscription& s : subs) {
    // The job owns copies of everything it uses, since the subscription list is gone once the
    // calling send returns.
    Keys keys{s.id, s.user_id, s.p256dh, s.auth};
    const bool ok = pool_->TryPost([core = core_, json, endpoint = s.endpoint, keys] {
      try {
        // Checked again: a stored row may predate the rules, or its name may
        // now resolve elsewhere.
        const Target target =
            CheckEndpoint(endpoint, core->options.policy, &core->options.resolve, true);
        const Outgoing out = Prepare(*core, target, keys, *json);
        const long status = core->sender->Deliver(target, endpoint, out);
        // These statuses mean the endpoint no longer exists, so its rows go for every user. Any
        // other status, such as 500, leaves the row for later notices.
        if (status == 404 || status == 410) core->repo->DeleteByEndpoint(endpoint);
      } catch (...) {
        // Dropped: a notice is never retried.
        logger::WarnCaught("push_notice_dropped");
      }
    });
    // With five subscriptions and room for three, the caller gets 3 and one warning reports 2
    // dropped.
    ok ? ++queued : ++dropped;
  }
  if (dropped > 0 && core_->log) {
    core_->log->Warn("push_queue_full", {{"dropped", dropped}});
  }
  return queued;
}

// Encryption is per subscription: a fresh sender key and salt for each body.
// The signature is per push service and comes from the signer's cache.
Outgoing Service::Prepare(const Core& core, const Target& target, const Keys& keys,
                          const std::string& json) {
  Outgoing out;
  // Without a signer the JSON goes out as it is and authorization stays empty, which lets Deliver
  // use the configured key for the matching host.
  if (!core.options.vapid) {
    out.body = json;
    return out;
  }
  // A row lacking either key cannot be encrypted for. Its notice is sent as plain JSON without a
  // signature, and the warning names the row.
  if (keys.p256dh.empty() || keys.auth.empty()) {
    if (core.log) {
      core.log->Warn("push_sent_unencrypted",
                     {{"subscription_id", keys.id}, {"user_id", keys.user_id}});
    }
    out.body = json;
    return out;
  }
  try {
    const std::optional<std::string> point = DecodeBase64URL(keys.p256dh);
    const std::optional<std::string> secret = DecodeBase64URL(keys.auth);
    // Keys that are present but do not decode take the same path as a failed encryption: logged
    // below, then thrown.
    if (!point || !secret) throw errors::New(ErrBadKey);
    out.body = EncryptForSubscription(json, *point, *secret);
  } catch (const std::exception& e) {
    // A body no browser could read is not sent at all.
    if (core.log) {
      core.log->Warn("push_notice_not_sent", {{"subscription_id", keys.id},
                                               {"user_id", keys.user_id},
                                               {"err", e.what()}});
    }
    // Rethrown so that the job in Dispatch skips Deliver; its catch-all ends the matter there.
    throw;
  }
  // Set only once encryption has succeeded, because Deliver announces the content encoding from
  // this flag.
  out.encrypted = true;
  out.authorization = core.options.vapid->Authorization(EndpointOrigin(target.host, target.port));
  return out;
}

}  // namespace push

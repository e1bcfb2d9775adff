/*
 * Answers the HTTP requests for sales targets and mounts them under /sales-targets. A write first
 * passes the role check and then the checks on its id or body; the first failure writes its answer
 * and ends the request, so the store sees only input that passed. Store calls run inside Guarded,
 * which turns an exception into an error answer. Managers list every target, while other signed-in
 * users list those they are the PIC of.
 */
#include "internal/salestargets/handler.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace salestargets {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kOnlyGM = "Hanya GM yang dapat menetapkan atau mengubah target sales";
constexpr std::string_view kBadBody = "Format data target tidak valid";
constexpr std::string_view kFieldsRequired = "role_level, scope_level, dan scope_name wajib diisi";
// Spells out the pairs of kLevels in model.hpp, so a change to that table needs a change here too.
constexpr std::string_view kBadPairing =
    "Pasangan tingkatan & wilayah tidak valid: GM=1 kota, BM=1 kecamatan, SPV=1 kelurahan, "
    "Sales Lapangan=1 desa";
constexpr std::string_view kPICRequired = "Target wajib terhubung ke akun penanggung jawab (PIC)";
constexpr std::string_view kBadID = "ID tidak valid";
constexpr std::string_view kDeleted = "Target berhasil dihapus";
constexpr std::string_view kBadPeriod = "period must be YYYY-MM";

// Gives the delete answer a JSON object with one member instead of a bare string.
struct Message {
  std::string message;
};
BOOST_DESCRIBE_STRUCT(Message, (), (message))

// The roles that see every target and may change them.
bool Manager(const auth::User* u) {
  if (!u) return false;
  for (std::string_view role : {"gm", "admin", "owner", "system"}) {
    // The comparison is exact, so a role stored as "GM" does not count as a manager.
    if (u->role == role) return true;
  }
  return false;
}

void Invalid(const Request& req, Response& res, std::string_view message) {
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, message);
}

// On false the 403 has already been written, so the caller must return without touching the
// response again.
bool RequireTargetManager(const Request& req, Response& res) {
  if (Manager(auth::UserFrom(req))) return true;
  httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, kOnlyGM);
  return false;
}

// Any body that does not read as a target answers the one message.
bool DecodeTarget(const Request& req, Response& res, TargetInput& in) {
  // Covers both a body that is not JSON and one whose members do not fit TargetInput. On false the
  // 400 is already written.
  try {
    in = jsonx::Read<TargetInput>(httpresponse::ParseBody(req));
  } catch (const std::exception&) {
    Invalid(req, res, kBadBody);
    return false;
  }
  // Rounded once to the column's scale, before anything reads it.
  in.target_amount = in.target_amount.Round(2);
  return true;
}

// A month written YYYY-MM, years 0001 to 9999; empty is left to the store.
bool PeriodOK(std::string_view p) {
  if (p.empty()) return true;
  // The length is settled first, so the fixed positions read here and below all exist.
  if (p.size() != 7 || p[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  // Both characters are known to be digits by now: "2025-06" gives 6 and passes, "2025-13" gives
  // 13 and is refused.
  const int month = (p[5] - '0') * 10 + (p[6] - '0');
  return p.substr(0, 4) != "0000" && month >= 1 && month <= 12;
}

// The store's failures: an id that names no target is its own value
// (ErrNotFound, 404); a value the database refuses (an unknown PIC, a text
// past its column, an amount past its precision) the shared 400, the rest 500.
constexpr auto kStoreFailure = httpresponse::Unanswered::kRefusedStatementOrServerFault;

bool PairingOK(const TargetInput& in) {
  const std::string_view scope = ScopeFor(in.role_level);
  // An unknown role has an empty scope. Without the first test it would count as paired with an
  // empty scope_level.
  return !scope.empty() && scope == in.scope_level;
}

// A base-10 id above zero, else 0.
int64_t PathID(const Request& req) {
  const int64_t id = paging::ParseInt(req.PathParam("id"));
  return id > 0 ? id : 0;
}

}  // namespace

Handler::Handler(std::shared_ptr<Store> repo) : repo_(std::move(repo)) {}

void Handler::List(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    const auth::User* u = auth::UserFrom(req);
    // Repository::List reads 0 as no PIC filter, so a manager gets every target and another
    // signed-in user only their own.
    const int64_t pic = Manager(u) ? 0 : (u ? u->id : 0);
    httpresponse::OK(res, 200, req.request_id,
                     repo_->List(req.Query("period"), req.Query("role_level"),
                                 req.Query("scope_level"), pic));
  });
}

void Handler::Summary(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    httpresponse::OK(res, 200, req.request_id, repo_->Summary(req.Query("period")));
  });
}

void Handler::Create(Request& req, Response& res) const {
  if (!RequireTargetManager(req, res)) return;
  TargetInput in;
  if (!DecodeTarget(req, res, in)) return;
  if (!PeriodOK(in.period)) return Invalid(req, res, kBadPeriod);
  // Comes before the pairing check, which would otherwise answer a missing level with the message
  // about wrong pairs.
  if (in.role_level.empty() || in.scope_level.empty() || in.scope_name.empty()) {
    return Invalid(req, res, kFieldsRequired);
  }
  if (!PairingOK(in)) return Invalid(req, res, kBadPairing);
  // The presence test must stay first, since an empty optional may not be dereferenced.
  if (!in.user_id || *in.user_id <= 0) return Invalid(req, res, kPICRequired);
  httpresponse::Guarded(req, res, kStoreFailure, [&] {
    const auth::User* u = auth::UserFrom(req);
    // The creator's id is recorded with the target; the store turns 0 into no creator.
    httpresponse::OK(res, 201, req.request_id, repo_->Create(u ? u->id : 0, in));
  });
}

// Unlike Create, it does not insist on a PIC, because the store keeps the present one when the
// body names none.
void Handler::Update(Request& req, Response& res) const {
  if (!RequireTargetManager(req, res)) return;
  const int64_t id = PathID(req);
  if (id == 0) return Invalid(req, res, kBadID);
  TargetInput in;
  if (!DecodeTarget(req, res, in)) return;
  if (!PeriodOK(in.period)) return Invalid(req, res, kBadPeriod);
  // The pairing can only be judged when the body gives both levels.
  if (!in.role_level.empty() && !in.scope_level.empty() && !PairingOK(in)) {
    return Invalid(req, res, kBadPairing);
  }
  httpresponse::Guarded(req, res, kStoreFailure, [&] {
    httpresponse::OK(res, 200, req.request_id, repo_->Update(id, in));
  });
}

void Handler::Delete(Request& req, Response& res) const {
  if (!RequireTargetManager(req, res)) return;
  const int64_t id = PathID(req);
  if (id == 0) return Invalid(req, res, kBadID);
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    // The repository does not report whether a row was removed, so an id that matches none gets
    // the same 200.
    repo_->Delete(id);
    httpresponse::OK(res, 200, req.request_id, Message{std::string(kDeleted)});
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // Order matters: auth comes first, so the activity log runs inside it.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/sales-targets", std::move(mws));
  // The route lambdas copy this pointer and keep the handler alive after d is gone.
  auto h = d.handler;
  auto view = [] { return std::vector{auth::RequirePermission("sales.targets.view")}; };
  // A write needs this permission and also a role that RequireTargetManager accepts.
  auto manage = [] { return std::vector{auth::RequirePermission("sales.targets.manage")}; };
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); }, view());
  g.Get("/summary", [h](Request& q, Response& r) { h->Summary(q, r); }, view());
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); }, manage());
  g.Put("/{id}", [h](Request& q, Response& r) { h->Update(q, r); }, manage());
  g.Delete("/{id}", [h](Request& q, Response& r) { h->Delete(q, r); }, manage());
}

}  // namespace salestargets

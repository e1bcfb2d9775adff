#include "internal/settings/settings.hpp"

#include <boost/json/parse.hpp>
#include <mutex>

#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"

namespace settings {
namespace {

constexpr std::string_view kKey = "system";

// The document and its version in one snapshot.
constexpr std::string_view kGetAppSettingVersion =
    "SELECT (SELECT value::text FROM app_settings WHERE key = $1), "
    "coalesce((SELECT version FROM shared_state_versions WHERE name = 'settings'), 0)";
// An update locks the row it reads, made first when missing, so that two
// updates through any processes queue on it and each applies to the other's
// result.
constexpr std::string_view kEnsureAppSetting =
    "INSERT INTO app_settings (key, value, updated_at) VALUES ($1, '{}'::jsonb, now()) "
    "ON CONFLICT (key) DO NOTHING";
constexpr std::string_view kLockAppSetting =
    "SELECT value::text FROM app_settings WHERE key = $1 FOR UPDATE";
// Bumped by the table's trigger in this transaction, which holds the row.
constexpr std::string_view kSettingsVersion =
    "SELECT version FROM shared_state_versions WHERE name = 'settings'";
constexpr std::string_view kUpsertAppSetting =
    "INSERT INTO app_settings (key, value, updated_at) VALUES ($1, $2::jsonb, now()) "
    "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value, updated_at = now()";

constexpr std::string_view kMsgPersist = "persist settings";

const boost::json::value* Member(const boost::json::object& o, std::string_view key) {
  auto it = o.find(boost::json::string_view(key.data(), key.size()));
  return it == o.end() ? nullptr : &it->value();
}

// Lenient readers of the stored document: a member of the wrong type is skipped.
void LenientText(const boost::json::object& o, std::string_view key, std::string& out) {
  const auto* v = Member(o, key);
  if (v && v->is_string()) out.assign(v->get_string().data(), v->get_string().size());
}

void LenientInt(const boost::json::object& o, std::string_view key, int64_t& out) {
  const auto* v = Member(o, key);
  if (!v) return;
  if (v->is_int64()) {
    out = v->get_int64();
  } else if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v->get_uint64());
  }
}

// The stored text over the defaults; text that is not JSON leaves them.
SystemSettings FromStored(std::string_view text) {
  SystemSettings doc = Defaults();
  boost::system::error_code ec;
  auto stored = boost::json::parse(text, ec);
  if (!ec) ApplyStored(stored, doc);
  return doc;
}

void Answer(httpserver::Response& res, const httpserver::Request& req, const SystemSettings& doc) {
  httpresponse::OK(res, 200, req.request_id, doc);
}

}  // namespace

SystemSettings Defaults() {
  SystemSettings s;
  s.store.name = "Lumbira";
  s.store.tagline = "Minimarket & Distributor";
  s.store.parent_line = "PT Kalvesta Utama";
  s.store.address = "Jl. Merdeka No. 1, Jakarta";
  s.store.phone = "021-0000-0000";
  s.galon.harga_isi = 6000;
  s.galon.harga_galon = 50000;
  s.galon.deposit = 35000;
  s.galon.biaya_antar = 5000;
  return s;
}

void ApplyStored(const boost::json::value& stored, SystemSettings& doc) {
  if (!stored.is_object()) return;
  const auto& root = stored.get_object();
  if (const auto* v = Member(root, "store"); v && v->is_object()) {
    const auto& o = v->get_object();
    LenientText(o, "name", doc.store.name);
    LenientText(o, "tagline", doc.store.tagline);
    LenientText(o, "parentLine", doc.store.parent_line);
    LenientText(o, "address", doc.store.address);
    LenientText(o, "phone", doc.store.phone);
  }
  if (const auto* v = Member(root, "galon"); v && v->is_object()) {
    const auto& o = v->get_object();
    LenientInt(o, "hargaIsi", doc.galon.harga_isi);
    LenientInt(o, "hargaGalon", doc.galon.harga_galon);
    LenientInt(o, "deposit", doc.galon.deposit);
    LenientInt(o, "biayaAntar", doc.galon.biaya_antar);
  }
}

void ValidateGalon(const GalonConfig& g) {
  if (g.harga_isi <= 0) {
    throw errors::WithText(
        ErrInvalidPrices,
        "hargaIsi must be greater than 0 — a free refill is not a valid price list");
  }
  if (g.harga_galon <= 0) {
    throw errors::WithText(
        ErrInvalidPrices,
        "hargaGalon must be greater than 0 — a free galon is not a valid price list");
  }
  if (g.deposit < 0 || g.biaya_antar < 0) {
    throw errors::WithText(ErrInvalidPrices,
                           "deposit and biayaAntar must be >= 0 (0 = none is valid for both)");
  }
}

SystemSettings Apply(const SystemSettings& current, const Update& u) {
  SystemSettings next = current;
  if (u.store) {
    auto keep_or = [](std::string& field, const std::string& sent) {
      if (!sent.empty()) field = sent;
    };
    keep_or(next.store.name, u.store->name);
    keep_or(next.store.tagline, u.store->tagline);
    keep_or(next.store.parent_line, u.store->parent_line);
    keep_or(next.store.address, u.store->address);
    keep_or(next.store.phone, u.store->phone);
  }
  if (u.galon) next.galon = *u.galon;
  return next;
}

Handler::Handler(std::shared_ptr<database::Pool> db) : doc_(Defaults()), db_(std::move(db)) {}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<database::Pool> db) {
  auto h = std::make_shared<Handler>(db);
  // A missing row, a read failure or a value that is not JSON keeps the defaults.
  if (db) h->Reload(*db);
  return h;
}

bool Handler::Reload(database::DBTX& db) {
  SystemSettings doc = Defaults();
  int64_t version = 0;
  try {
    auto res = db.Query(kGetAppSettingVersion, kKey);
    if (!res.IsNull(0, 0)) doc = FromStored(res.Text(0, 0));
    version = res.Int64(0, 1);
  } catch (const std::exception&) {
    return false;
  }
  Publish(std::move(doc), version);
  return true;
}

void Handler::Publish(SystemSettings doc, int64_t version) {
  std::unique_lock lock(mu_);
  // A slower read of an older version never replaces a newer one.
  if (version < version_) return;
  doc_ = std::move(doc);
  version_ = version;
}

void Handler::Get(httpserver::Request& req, httpserver::Response& res) const {
  SystemSettings doc = Snapshot();
  Answer(res, req, doc);
}

void Handler::Update(httpserver::Request& req, httpserver::Response& res) {
  settings::Update u;
  try {
    // Any refusal but an overlong text is the one payload message.
    u = jsonx::Read<settings::Update>(httpresponse::ParseBody(req));
  } catch (const std::exception& e) {
    if (errors::Is(e, jsonx::ErrTooLong)) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                          jsonx::ErrTooLong.text);
      return;
    }
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        ErrInvalidPayload.text);
    return;
  }
  if (u.galon) {
    try {
      ValidateGalon(*u.galon);
    } catch (const errors::Error& e) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, e.Message());
      return;
    }
  }

  if (!db_) {
    // Memory only: one update at a time on the copy.
    std::unique_lock lock(mu_);
    doc_ = Apply(doc_, u);
    const SystemSettings next = doc_;
    lock.unlock();
    Answer(res, req, next);
    return;
  }
  // The update applies to the document the table holds, read under its row
  // lock: another process's update that committed first is kept, and one
  // that comes later waits and applies to this one's result. Memory changes
  // only after the commit.
  SystemSettings next;
  int64_t version = 0;
  try {
    std::unique_ptr<database::Tx> tx = db_->Begin();
    tx->Exec(kEnsureAppSetting, kKey);
    auto stored = tx->Query(kLockAppSetting, kKey);
    next = Apply(stored.Rows() > 0 ? FromStored(stored.Text(0, 0)) : Defaults(), u);
    tx->Exec(kUpsertAppSetting, kKey, jsonx::ToJSON(next));
    version = tx->QueryRow(kSettingsVersion).Int64(0);
    tx->Commit();
  } catch (const std::exception& e) {
    if (httpresponse::Outage(res, req.request_id, e)) return;
    req.Log().Error("settings_write_failed", {{"err", boost::json::string(e.what())}});
    httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError, kMsgPersist);
    return;
  }
  Publish(next, version);
  Answer(res, req, next);
}

GalonConfig Handler::GalonSnapshot() const {
  std::shared_lock lock(mu_);
  return doc_.galon;
}

SystemSettings Handler::Snapshot() const {
  std::shared_lock lock(mu_);
  return doc_;
}

}  // namespace settings

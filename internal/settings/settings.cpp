#include "internal/settings/settings.hpp"

#include <boost/json/parse.hpp>
#include <mutex>

#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/fiber/fiber.hpp"

namespace settings {
namespace {

constexpr std::string_view kKey = "system";

constexpr std::string_view kGetAppSetting = "SELECT value::text FROM app_settings WHERE key = $1";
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

Handler::Handler(std::shared_ptr<database::DBTX> db) : doc_(Defaults()), db_(std::move(db)) {}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<database::DBTX> db) {
  auto h = std::make_shared<Handler>(db);
  if (!db) return h;
  // A missing row, a read failure or a value that is not JSON keeps the defaults.
  try {
    auto res = db->Query(kGetAppSetting, kKey);
    if (res.Rows() > 0 && !res.IsNull(0, 0)) {
      boost::system::error_code ec;
      auto stored = boost::json::parse(res.Text(0, 0), ec);
      if (!ec) {
        SystemSettings doc = Defaults();
        ApplyStored(stored, doc);
        std::unique_lock lock(h->mu_);
        h->doc_ = std::move(doc);
      }
    }
  } catch (const std::exception&) {
  }
  return h;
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

  // Updates apply one at a time, the table written first: readers see the
  // new document only once the table holds it. The writers' lock is held
  // across the write (a coroutine waits for it without holding its thread);
  // readers only wait for the swap.
  static fiber::Mutex writers;
  std::lock_guard one_at_a_time(writers);
  SystemSettings next = Apply(Snapshot(), u);
  if (db_) {
    try {
      db_->Exec(kUpsertAppSetting, kKey, jsonx::ToJSON(next));
    } catch (const std::exception& e) {
      req.Log().Error("settings write failed", {{"err", boost::json::string(e.what())}});
      httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError, kMsgPersist);
      return;
    }
  }
  {
    std::unique_lock lock(mu_);
    doc_ = next;
  }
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

#pragma once
// The installation's one settings document: the store identity printed on
// receipts and documents, and the galon depot's price list. The table
// app_settings holds it; each process keeps a copy in memory behind a
// read-write lock, read at start over the built-in defaults and read again
// whenever the document's version moves (a change through any process), so
// memory never holds what the table does not. An update is applied to the
// document as the table holds it, under its row lock, never to the copy.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "pkg/errors/errors.hpp"
#include "pkg/httpserver/http.hpp"
#include "pkg/jsonx/rules.hpp"

namespace database {
class DBTX;
class Pool;
}

namespace settings {

inline const errors::Kind ErrInvalidPayload{"invalid settings payload"};
// A price list the depot cannot sell with; the message names the rule.
inline const errors::Kind ErrInvalidPrices{"invalid galon price list"};

struct StoreConfig {
  std::string name;
  std::string tagline;
  std::string parent_line;
  std::string address;
  std::string phone;
};
BOOST_DESCRIBE_STRUCT(StoreConfig, (), (name, tagline, parent_line, address, phone))
// The document has camel-case keys; every text of an update is held to the
// free-text bound.
constexpr auto JSONRules(const StoreConfig*) {
  return std::array{jsonx::Key("parent_line", "parentLine"), jsonx::FreeText("name"),
                    jsonx::FreeText("tagline"), jsonx::FreeText("parent_line"),
                    jsonx::FreeText("address"), jsonx::FreeText("phone")};
}

// Whole rupiah.
struct GalonConfig {
  int64_t harga_isi = 0;    // one refill
  int64_t harga_galon = 0;  // a new galon with its contents
  int64_t deposit = 0;      // container deposit
  int64_t biaya_antar = 0;  // delivery fee
};
BOOST_DESCRIBE_STRUCT(GalonConfig, (), (harga_isi, harga_galon, deposit, biaya_antar))
// An update takes integer literals only: 6000.0 and 6e3 are refused.
constexpr auto JSONRules(const GalonConfig*) {
  return std::array{jsonx::Key("harga_isi", "hargaIsi"), jsonx::Key("harga_galon", "hargaGalon"),
                    jsonx::Key("biaya_antar", "biayaAntar"), jsonx::IntegerLiteral("harga_isi"),
                    jsonx::IntegerLiteral("harga_galon"), jsonx::IntegerLiteral("deposit"),
                    jsonx::IntegerLiteral("biaya_antar")};
}

struct SystemSettings {
  StoreConfig store;
  GalonConfig galon;
};
// Written with jsonx::ToJSON in this key order, to answers and to the table.
BOOST_DESCRIBE_STRUCT(SystemSettings, (), (store, galon))

// The built-in document.
SystemSettings Defaults();

// Applies a stored document over `doc`: members present replace, members
// absent keep, and a member of the wrong type is skipped (read by hand: the
// body reader refuses a wrong type instead).
void ApplyStored(const boost::json::value& stored, SystemSettings& doc);

// An update body: each part only when sent (a JSON null counts as not sent);
// absent members of a part read as "" and 0.
struct Update {
  std::optional<StoreConfig> store;
  std::optional<GalonConfig> galon;
};
BOOST_DESCRIBE_STRUCT(Update, (), (store, galon))

// Throws ErrInvalidPrices with the message of the first failing rule.
void ValidateGalon(const GalonConfig& g);
// `store` texts replace only when non-empty; `galon` replaces all four prices.
SystemSettings Apply(const SystemSettings& current, const Update& u);

class Handler {
 public:
  // Without a database the document lives in memory only.
  explicit Handler(std::shared_ptr<database::Pool> db);

  // GET /settings.
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  // PUT /settings.
  void Update(httpserver::Request& req, httpserver::Response& res);

  // The four current prices, for the galon depot.
  GalonConfig GalonSnapshot() const;
  SystemSettings Snapshot() const;

  // Reads the stored document and its version in one statement on `db` and
  // keeps it unless a newer version is already kept; a missing row or a
  // value that is not JSON reads as the defaults. False, with the copy
  // unchanged, when the read fails.
  bool Reload(database::DBTX& db);

 private:
  // Keeps `doc` unless the copy kept is of a later version.
  void Publish(SystemSettings doc, int64_t version);

  mutable std::shared_mutex mu_;
  SystemSettings doc_;
  int64_t version_ = -1;  // of doc_; -1 before the first read
  std::shared_ptr<database::Pool> db_;
};

// Builds the handler and loads the stored document (defaults when the row is
// missing or cannot be read).
std::shared_ptr<Handler> NewHandler(std::shared_ptr<database::Pool> db);

}  // namespace settings

// The settings document against a fresh database: written through to
// app_settings, loaded from it at start, and never ahead of it in memory.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"
#include "pkg/jsonx/describe.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/testdb.hpp"

namespace settings {
namespace {

class SettingsDB : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("settings")));
  }

  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  httpserver::Response Call(Handler& h, const std::string& method, const std::string& body = {}) {
    httpserver::Request req;
    req.method = method;
    req.request_id = "req-1";
    req.body = body;
    httpserver::Response res;
    if (method == "GET") {
      h.Get(req, res);
    } else {
      h.Update(req, res);
    }
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
    golden_.Add(method, "/api/v1/settings", body, res.status == 0 ? 200 : res.status, headers,
                res.body);
    return res;
  }
  boost::json::value Stored() {
    auto r = pool_->Query("SELECT value::text FROM app_settings WHERE key = 'system'");
    if (r.Rows() == 0) return nullptr;
    return boost::json::parse(r.Text(0, 0));
  }

  std::shared_ptr<database::Pool> pool_;
  // Every answer of a test, held to tests/golden/data/settings/.
  golden::Recorder golden_{golden::CurrentTestName("settings")};
};

TEST_F(SettingsDB, RoundTripThroughTableAndMemory) {
  auto h = NewHandler(pool_);
  EXPECT_TRUE(Stored().is_null());  // nothing is written until a change
  auto put = Call(*h, "PUT",
                  R"({"store":{"name":"Toko Dua","parentLine":"PT Dua"},)"
                  R"("galon":{"hargaIsi":7000,"hargaGalon":52000,"deposit":0,"biayaAntar":1500}})");
  ASSERT_EQ(put.status, 200) << put.body;
  SystemSettings want = Defaults();
  want.store.name = "Toko Dua";
  want.store.parent_line = "PT Dua";
  want.galon = {7000, 52000, 0, 1500};
  const boost::json::value want_json = boost::json::parse(jsonx::ToJSON(want));

  EXPECT_EQ(boost::json::parse(put.body).at("data"), want_json);
  EXPECT_EQ(Stored(), want_json);  // the whole document, camel-case keys
  EXPECT_EQ(boost::json::parse(Call(*h, "GET").body).at("data"), want_json);
  EXPECT_EQ(h->GalonSnapshot().harga_galon, 52000);

  // A restart reads the table back.
  auto again = NewHandler(pool_);
  EXPECT_EQ(boost::json::parse(Call(*again, "GET").body).at("data"), want_json);

  // An update that changes nothing still writes the document.
  pool_->Exec("UPDATE app_settings SET value = '{}'::jsonb WHERE key = 'system'");
  ASSERT_EQ(Call(*h, "PUT", "{}").status, 200);
  EXPECT_EQ(Stored(), want_json);
}

TEST_F(SettingsDB, BadPayloadLeavesTableAndMemoryAlone) {
  auto h = NewHandler(pool_);
  for (const char* body :
       {R"({"galon":{"hargaIsi":6000}})", R"({"galon":{"hargaIsi":6000.5}})", ""}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Call(*h, "PUT", body).status, 400);
  }
  EXPECT_TRUE(Stored().is_null());
  EXPECT_EQ(boost::json::parse(Call(*h, "GET").body).at("data"),
            boost::json::parse(jsonx::ToJSON(Defaults())));
}

TEST_F(SettingsDB, LoadsAStoredPartialDocument) {
  pool_->Exec(
      "INSERT INTO app_settings (key, value) VALUES ('system', '{\"galon\":{\"deposit\":0}}')");
  auto h = NewHandler(pool_);
  SystemSettings want = Defaults();
  want.galon.deposit = 0;
  EXPECT_EQ(boost::json::parse(Call(*h, "GET").body).at("data"),
            boost::json::parse(jsonx::ToJSON(want)));
  EXPECT_EQ(h->GalonSnapshot().deposit, 0);
  EXPECT_EQ(h->GalonSnapshot().harga_isi, 6000);
}

TEST_F(SettingsDB, FailedWriteKeepsTheOldDocument) {
  auto h = NewHandler(pool_);
  ASSERT_EQ(Call(*h, "PUT", R"({"store":{"name":"Lama"}})").status, 200);
  pool_->Exec("ALTER TABLE app_settings RENAME TO app_settings_away");
  auto put = Call(*h, "PUT", R"({"store":{"name":"Baru"}})");
  pool_->Exec("ALTER TABLE app_settings_away RENAME TO app_settings");
  ASSERT_EQ(put.status, 500);
  auto err = boost::json::parse(put.body).at("error");
  EXPECT_EQ(err.at("code").as_string(), "INTERNAL_ERROR");
  EXPECT_EQ(err.at("message").as_string(), "persist settings");
  auto got = boost::json::parse(Call(*h, "GET").body).at("data");
  EXPECT_EQ(got.at("store").at("name").as_string(), "Lama");
  EXPECT_EQ(Stored().at("store").at("name").as_string(), "Lama");
}

}  // namespace
}  // namespace settings

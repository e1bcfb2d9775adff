// The settings document against a fresh database: written through to
// app_settings, loaded from it at start, and never ahead of it in memory.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"
#include "pkg/jsonx/describe.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/locks.hpp"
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
  pool_->Exec("UPDATE app_settings SET updated_at = '2001-01-01' WHERE key = 'system'");
  ASSERT_EQ(Call(*h, "PUT", "{}").status, 200);
  EXPECT_EQ(Stored(), want_json);
  EXPECT_TRUE(pool_->QueryRow("SELECT updated_at > '2001-01-02' FROM app_settings "
                              "WHERE key = 'system'")
                  .Bool(0));
}

// Two handlers on one table stand for two server processes: each update
// applies to what the table holds, never to the handler's own copy, and a
// copy follows the table on Reload.
TEST_F(SettingsDB, UpdatesThroughTwoCopiesAreBothKept) {
  auto a = NewHandler(pool_);
  auto b = NewHandler(pool_);
  ASSERT_EQ(Call(*a, "PUT", R"({"store":{"tagline":"Lewat A"}})").status, 200);
  // b's copy still holds the old tagline; its update keeps a's.
  auto put = Call(*b, "PUT", R"({"galon":{"hargaIsi":7000,"hargaGalon":52000,"deposit":0,)"
                             R"("biayaAntar":0}})");
  ASSERT_EQ(put.status, 200) << put.body;
  SystemSettings want = Defaults();
  want.store.tagline = "Lewat A";
  want.galon = {7000, 52000, 0, 0};
  const boost::json::value want_json = boost::json::parse(jsonx::ToJSON(want));
  EXPECT_EQ(boost::json::parse(put.body).at("data"), want_json);
  EXPECT_EQ(Stored(), want_json);

  // A change by other means is what the next update applies to.
  pool_->Exec("UPDATE app_settings SET value = jsonb_set(value, '{store,phone}', '\"0800\"') "
              "WHERE key = 'system'");
  ASSERT_EQ(Call(*a, "PUT", R"({"store":{"name":"Toko A"}})").status, 200);
  want.store.phone = "0800";
  want.store.name = "Toko A";
  EXPECT_EQ(Stored(), boost::json::parse(jsonx::ToJSON(want)));

  // b's copy is behind until it reloads; a reload never goes back.
  EXPECT_EQ(b->Snapshot().store.name, "Lumbira");
  ASSERT_TRUE(b->Reload(*pool_));
  EXPECT_EQ(boost::json::parse(Call(*b, "GET").body).at("data"),
            boost::json::parse(jsonx::ToJSON(want)));
  EXPECT_EQ(b->GalonSnapshot().harga_isi, 7000);
}

// Updates of different members through both copies at once, queued behind a
// held row: every one of them is in the table afterwards.
TEST_F(SettingsDB, ParallelUpdatesQueueOnTheRowAndAllStay) {
  auto a = NewHandler(pool_);
  auto b = NewHandler(pool_);
  ASSERT_EQ(Call(*a, "PUT", "{}").status, 200);  // the row exists
  const std::vector<std::string> bodies = {
      R"({"store":{"name":"N"}})",    R"({"store":{"tagline":"T"}})",
      R"({"store":{"parentLine":"P"}})", R"({"store":{"address":"A"}})",
      R"({"store":{"phone":"F"}})",
      R"({"galon":{"hargaIsi":1,"hargaGalon":2,"deposit":3,"biayaAntar":4}})"};
  auto held = pool_->Begin();
  held->Exec("SELECT 1 FROM app_settings WHERE key = 'system' FOR UPDATE");
  std::vector<std::thread> threads;
  std::vector<int> statuses(bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      httpserver::Request req;
      req.method = "PUT";
      req.request_id = "req-p";
      req.body = bodies[i];
      httpserver::Response res;
      (i % 2 == 0 ? a : b)->Update(req, res);
      statuses[i] = res.status == 0 ? 200 : res.status;
    });
  }
  {
    // All of them wait on the row before it is let go.
    const testdb::NestedAcquire holding;
    EXPECT_TRUE(testdb::WaitForLockWaiters(
        *pool_, {.sessions = static_cast<int64_t>(bodies.size()), .exactly = true}));
    held->Commit();
  }
  for (auto& t : threads) t.join();
  for (int st : statuses) EXPECT_EQ(st, 200);

  SystemSettings want = Defaults();
  want.store = {"N", "T", "P", "A", "F"};
  want.galon = {1, 2, 3, 4};
  EXPECT_EQ(Stored(), boost::json::parse(jsonx::ToJSON(want)));
  ASSERT_TRUE(a->Reload(*pool_));
  EXPECT_EQ(boost::json::parse(jsonx::ToJSON(a->Snapshot())), boost::json::parse(jsonx::ToJSON(want)));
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

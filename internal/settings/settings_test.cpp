// The settings document without a database: update rules, validation and the
// lenient reading of a stored document.
#include "internal/settings/settings.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>

#include "pkg/jsonx/describe.hpp"
#include "tests/golden/golden.hpp"

namespace settings {
namespace {

// Keeps the raw status the handler set, so a handler that leaves it at 0 fails the status checks
// even though the golden record shows 200 for it.
struct Answer {
  int status = 0;
  boost::json::value body;
};

// The recorder of the running test (see the Settings fixture below).
golden::Recorder* g_golden = nullptr;

// Runs the handler directly, with no router or server between. GET goes to Get and any other
// method to Update. The answer must be JSON even for a refusal, because the parse at the end
// throws on anything else.
Answer Call(Handler& h, const std::string& method, const std::string& body = {}) {
  httpserver::Request req;
  req.method = method;
  req.path = "/api/v1/settings";
  req.request_id = "req-1";
  req.body = body;
  httpserver::Response res;
  if (method == "GET") {
    h.Get(req, res);
  } else {
    h.Update(req, res);
  }
  // The record is taken before the body is parsed, so an answer that is not JSON still reaches the
  // recorder. Outside the fixture the pointer is null and nothing is recorded.
  if (g_golden) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
    g_golden->Add(method, req.path, body, res.status == 0 ? 200 : res.status, headers, res.body);
  }
  return {res.status, boost::json::parse(res.body)};
}

// Every answer of a test, held to tests/golden/data/settings/.
class Settings : public ::testing::Test {
 protected:
  // Call is a free function and cannot see the fixture, so the recorder is handed to it through
  // the global pointer.
  void SetUp() override { g_golden = &golden_; }
  // The pointer is cleared first because the recorder it refers to dies with the fixture object.
  // Check returns a text, and an empty one means no difference.
  void TearDown() override {
    g_golden = nullptr;
    EXPECT_EQ(golden_.Check(), "");
  }
  golden::Recorder golden_{golden::CurrentTestName("settings")};
};

// Throws when the answer has no error object, so it is called only after a refusal has been
// established.
std::string ErrorMessage(const Answer& a) {
  return std::string(a.body.at("error").at("message").as_string());
}

// Compares the serialized text on purpose: Boost.JSON objects compare equal whatever the order of
// their keys, so comparing values would not notice a changed order.
TEST_F(Settings, DefaultsInTheirKeyOrder) {
  Handler h(nullptr);
  auto a = Call(h, "GET");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(boost::json::serialize(a.body.at("data")),
            R"({"store":{"name":"Lumbira","tagline":"Minimarket & Distributor",)"
            R"("parentLine":"PT Kalvesta Utama","address":"Jl. Merdeka No. 1, Jakarta",)"
            R"("phone":"021-0000-0000"},"galon":{"hargaIsi":6000,"hargaGalon":50000,)"
            R"("deposit":35000,"biayaAntar":5000}})");
  EXPECT_EQ(a.body.at("meta").at("request_id").as_string(), "req-1");
}

// Each row sends one PUT to a new handler, then reads the document back with a GET. A row without
// a change function expects the defaults to stand, whether the body was refused or accepted
// without effect.
TEST_F(Settings, UpdateRules) {
  const std::string kInvalid = "invalid settings payload";
  const std::string kIsi =
      "hargaIsi must be greater than 0 — a free refill is not a valid price list";
  const std::string kGalon =
      "hargaGalon must be greater than 0 — a free galon is not a valid price list";
  const std::string kNonNegative =
      "deposit and biayaAntar must be >= 0 (0 = none is valid for both)";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;  // error message when refused
    // Expected document afterwards, as changes from the defaults.
    std::function<void(SystemSettings&)> change;
  };
  // The prices are judged as a set and hargaIsi comes first. The first row sends 6000 for it and
  // nothing for hargaGalon, which then counts as 0 instead of keeping the default 50000, hence
  // kGalon. With hargaIsi 0 the answer is kIsi.
  const Case cases[] = {
      {"only hargaIsi: absent prices count as 0", R"({"galon":{"hargaIsi":6000}})", 400, kGalon},
      {"free deposit and delivery",
       R"({"galon":{"hargaIsi":6000,"hargaGalon":50000,"deposit":0,"biayaAntar":0}})", 200, "",
       [](SystemSettings& s) {
         // Zero is a real value for these two, so the defaults 35000 and 5000 must give way to it
         // and not be read as "not sent".
         s.galon.deposit = 0;
         s.galon.biaya_antar = 0;
       }},
      {"new prices replace all four",
       R"({"galon":{"hargaIsi":7000,"hargaGalon":55000,"deposit":30000,"biayaAntar":2000}})", 200,
       "",
       [](SystemSettings& s) {
         // Filled by position: hargaIsi, hargaGalon, deposit, biayaAntar. Reordering the members
         // of the struct would change what this row expects.
         s.galon = {7000, 55000, 30000, 2000};
       }},
      {"zero refill", R"({"galon":{"hargaIsi":0,"hargaGalon":50000}})", 400, kIsi},
      {"negative delivery", R"({"galon":{"hargaIsi":1,"hargaGalon":1,"biayaAntar":-1}})", 400,
       kNonNegative},
      {"negative deposit", R"({"galon":{"hargaIsi":1,"hargaGalon":1,"deposit":-5}})", 400,
       kNonNegative},
      {"empty name keeps the name", R"({"store":{"name":""}})", 200, ""},
      {"empty object", "{}", 200, ""},
      {"bare null", "null", 200, ""},
      {"galon null is not sent", R"({"galon":null,"store":{"phone":"0812"}})", 200, "",
       [](SystemSettings& s) { s.store.phone = "0812"; }},
      {"only the tagline", R"({"store":{"tagline":"Grosir"}})", 200, "",
       [](SystemSettings& s) { s.store.tagline = "Grosir"; }},
      {"fraction", R"({"galon":{"hargaIsi":6000.5,"hargaGalon":50000}})", 400, kInvalid},
      {"integer written with a point", R"({"galon":{"hargaIsi":6000.0,"hargaGalon":50000}})", 400,
       kInvalid},
      {"integer written with an exponent", R"({"galon":{"hargaIsi":6e3,"hargaGalon":50000}})",
       400, kInvalid},
      {"price as text", R"({"galon":{"hargaIsi":"6000","hargaGalon":50000}})", 400, kInvalid},
      {"overlong text, before the prices",
       R"({"galon":{"hargaIsi":"x"},"store":{"phone":")" + std::string(10001, '1') + "\"}}", 400,
       "One of the submitted values is too long."},
      {"ten thousand characters fit", R"({"store":{"address":")" + std::string(10000, 'a') + "\"}}",
       200, "", [](SystemSettings& s) { s.store.address = std::string(10000, 'a'); }},
      {"name as number", R"({"store":{"name":5}})", 400, kInvalid},
      {"store as text", R"({"store":"x"})", 400, kInvalid},
      {"array body", "[1]", 400, kInvalid},
      {"empty body", "", 400, kInvalid},
      {"malformed", "{\"store\":", 400, kInvalid},
      {"trailing text after the value is ignored", R"({"store":{"name":"Toko"}} trailing)", 200, "",
       [](SystemSettings& s) { s.store.name = "Toko"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler for each row, so that prices accepted by one row cannot leak into the next.
    Handler h(nullptr);
    auto a = Call(h, "PUT", c.body);
    // A wrong status ends the whole test, since the checks below read keys that exist only in the
    // expected kind of answer.
    ASSERT_EQ(a.status, c.status) << boost::json::serialize(a.body);
    SystemSettings want = Defaults();
    if (c.change) c.change(want);
    if (c.status == 200) {
      // Both sides are parsed values here, so key order does not matter; DefaultsInTheirKeyOrder
      // covers that.
      EXPECT_EQ(a.body.at("data"), boost::json::parse(jsonx::ToJSON(want)));
    } else {
      EXPECT_EQ(a.body.at("error").at("code").as_string(), "VALIDATION_ERROR");
      EXPECT_EQ(ErrorMessage(a), c.message);
      EXPECT_FALSE(a.body.at("error").as_object().contains("details"));
    }
    // Memory holds exactly what the answer said (a refusal changes nothing).
    EXPECT_EQ(Call(h, "GET").body.at("data"), boost::json::parse(jsonx::ToJSON(want)));
    // The snapshot is a second way to read the prices and must agree with the document after
    // accepted and refused updates alike.
    EXPECT_EQ(h.GalonSnapshot().harga_isi, want.galon.harga_isi);
    EXPECT_EQ(h.GalonSnapshot().deposit, want.galon.deposit);
  }
}

// Both updates go to the same handler. The second sends name and phone as empty texts, which keep
// "Toko Satu" and "0811", while the address in the same body is replaced.
TEST_F(Settings, TextsCanChangeButNeverClear) {
  Handler h(nullptr);
  ASSERT_EQ(Call(h, "PUT", R"({"store":{"name":"Toko Satu","phone":"0811"}})").status, 200);
  auto a = Call(h, "PUT", R"({"store":{"name":"","phone":"","address":"Jl. Baru"}})");
  ASSERT_EQ(a.status, 200);
  const auto& store = a.body.at("data").at("store");
  EXPECT_EQ(store.at("name").as_string(), "Toko Satu");
  EXPECT_EQ(store.at("phone").as_string(), "0811");
  EXPECT_EQ(store.at("address").as_string(), "Jl. Baru");
}

// Reading a stored document never refuses it as a whole: a member of the wrong type is passed over
// and its neighbours still apply. In the second row name 5 and hargaIsi 6500.5 are dropped, while
// the tagline becomes "T" and biayaAntar goes from 5000 to 1.
TEST_F(Settings, StoredDocumentAppliesOverDefaults) {
  struct Case {
    const char* stored;
    std::function<void(SystemSettings&)> change;
  };
  const Case cases[] = {
      {R"({"galon":{"deposit":0}})", [](SystemSettings& s) { s.galon.deposit = 0; }},
      {R"({"store":{"name":5,"tagline":"T"},"galon":{"hargaIsi":6500.5,"biayaAntar":1}})",
       [](SystemSettings& s) {
         s.store.tagline = "T";
         s.galon.biaya_antar = 1;
       }},
      {R"({"store":null,"galon":"x"})", nullptr},
      {"[1,2]", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SystemSettings got = Defaults();
    // Changes got in place, so it has to start from the defaults; whatever the stored document
    // lacks keeps that starting value.
    ApplyStored(boost::json::parse(c.stored), got);
    SystemSettings want = Defaults();
    if (c.change) c.change(want);
    EXPECT_EQ(boost::json::parse(jsonx::ToJSON(got)), boost::json::parse(jsonx::ToJSON(want)));
  }
}

}  // namespace
}  // namespace settings

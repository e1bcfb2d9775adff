// Item texts, number rounding and the list answer, without a database.
#include "internal/notifications/notifications.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "pkg/jsonx/describe.hpp"
#include "tests/golden/golden.hpp"

namespace notifications {
namespace {

// Reads a fixed UTC timestamp. timegm takes the broken-down fields as UTC, where mktime would
// apply the zone that LocalZone sets, so the instant is the same in every test. The zeroed tm
// covers the fields that the format does not fill.
timeutil::TimePoint At(const char* utc) {
  std::tm tm{};
  strptime(utc, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Fixture for tests whose expected text holds a local clock label. TZ belongs to the whole
// process, so TearDown unsets it again, and tests outside the fixture do not inherit Jakarta time.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // HH:MM labels follow the process's zone.
    setenv("TZ", "Asia/Jakarta", 1);
    // Changing the environment variable alone is not enough: tzset makes the C library read TZ
    // again before a label is formatted.
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST(Notifications, WholeNumbers) {
  // 0.5 and -2.5 pin the rounding rule: half-to-even would give 0 and -2, and rounding halves
  // upwards would turn -2.5 into -2. "10.0000" shows that a zero fraction leaves no decimal point
  // behind.
  const std::pair<const char*, const char*> cases[] = {
      {"1500.50", "1501"}, {"1500.49", "1500"}, {"2000000", "2000000"},
      {"0.5", "1"},        {"10.0000", "10"},   {"-2.5", "-3"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WholeNumber(in), want) << in;
}

TEST_F(LocalZone, ItemTexts) {
  struct Case {
    Item got;
    const char* want;  // JSON of the item
  };
  // One instant, in the microseconds the rows carry, serves every case. 01:02:03 UTC is 08:02 in
  // Jakarta (UTC+7), so the expected time label is local while created_at stays in UTC.
  const int64_t t = std::chrono::duration_cast<std::chrono::microseconds>(
                        At("2024-05-01T01:02:03").time_since_epoch())
                        .count();
  // Not every label comes from the instant: the invoice shows its due day, 2024-04-09 as 09/04,
  // and the stock item shows a fixed text. The stock quantity 9.5 rounds to 10, so the message
  // reads as equal to the minimum.
  const Case cases[] = {
      {ApprovalItem({7, "SO-202405-0007", "pending_approval", "125000.50", false, t}),
       R"({"id":"so-7","title":"Order Masuk: SO-202405-0007",)"
       R"("message":"Total Rp 125001 menunggu verifikasi atasan.","type":"order",)"
       R"("is_urgent":false,"link":"/sales/orders","time":"08:02","read":false,)"
       R"("created_at":"2024-05-01T01:02:03Z"})"},
      {ApprovalItem({8, "SO-8", "blocked_overdue", "10", true, t}),
       R"({"id":"so-8","title":"Persetujuan Khusus: SO-8",)"
       R"("message":"Total Rp 10 menunggu verifikasi atasan.","type":"urgent",)"
       R"("is_urgent":true,"link":"/sales/orders","time":"08:02","read":false,)"
       R"("created_at":"2024-05-01T01:02:03Z"})"},
      {InvoiceItem({3, "INV-3", "99999.5", "2024-04-09", t}),
       R"({"id":"inv-3","title":"Invoice Overdue: INV-3",)"
       R"("message":"Sisa piutang Rp 100000 melewati tempo (09/04/2024).","type":"payment",)"
       R"("is_urgent":false,"link":"/sales/receivables","time":"09/04","read":false,)"
       R"("created_at":"2024-05-01T01:02:03Z"})"},
      {StockItem({4, "Air Mineral 600ml", "9.5", "10.000", t}),
       R"({"id":"stock-4","title":"Stok Menipis: Air Mineral 600ml",)"
       R"("message":"Sisa 10 (min 10). Perlu restock gudang.","type":"stock",)"
       R"("is_urgent":false,"link":"/inventory/stock","time":"Hari ini","read":false,)"
       R"("created_at":"2024-05-01T01:02:03Z"})"},
      {TicketItem({5, "TKT-0005", "Printer mati", "high", "Kasir 1", t}),
       R"({"id":"tkt-5","title":"Kendala Kasir/IT: Printer mati",)"
       R"("message":"[HIGH] TKT-0005 dilaporkan oleh Kasir 1.","type":"urgent",)"
       R"("is_urgent":true,"link":"/support/tickets/5","time":"08:02","read":false,)"
       R"("created_at":"2024-05-01T01:02:03Z"})"},
      {TicketItem({6, "TKT-0006", "Struk pudar", "medium", "Kasir 2", t}),
       R"({"id":"tkt-6","title":"Kendala Kasir/IT: Struk pudar",)"
       R"("message":"[MEDIUM] TKT-0006 dilaporkan oleh Kasir 2.","type":"ticket",)"
       R"("is_urgent":false,"link":"/support/tickets/6","time":"08:02","read":false,)"
       R"("created_at":"2024-05-01T01:02:03Z"})"},
  };
  for (const auto& c : cases) {
    // Both sides are parsed first, so member order and spacing do not decide the result. The raw
    // text is printed only when a case fails.
    EXPECT_EQ(boost::json::parse(jsonx::ToJSON(c.got)), boost::json::parse(c.want))
        << jsonx::ToJSON(c.got);
  }
}

struct Answer {
  int status;
  boost::json::value body;
};

// Calls the handler directly, without router or middleware, so the user that authentication would
// supply is put into the request here. The fixed request id keeps the recorded bodies repeatable.
Answer List(const Service& service, golden::Recorder& golden, bool signed_in = true) {
  Handler h(std::make_shared<Service>(service));
  httpserver::Request req;
  req.request_id = "req-1";
  if (signed_in) {
    auth::User u;
    u.id = 1;
    u.role = "employee";
    auth::ToContext(req, std::move(u), 1);
  }
  httpserver::Response res;
  h.ListNotifications(req, res);
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
  // A status of 0 means that the handler set none, and it is recorded as 200. The returned Answer
  // keeps the raw value, so the status checks below need one set explicitly.
  golden.Add("GET", "/api/v1/notifications", "", res.status == 0 ? 200 : res.status, headers,
             res.body);
  return {res.status, boost::json::parse(res.body)};
}

TEST(Notifications, ListAnswers) {
  // Every answer, held to tests/golden/data/notifications/.
  golden::Recorder golden{golden::CurrentTestName("notifications")};
  // No provider: an empty array.
  auto none = List(Service{}, golden);
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.body.at("data").is_array());
  EXPECT_TRUE(none.body.at("data").as_array().empty());
  EXPECT_EQ(boost::json::serialize(none.body.at("meta")), R"({"request_id":"req-1"})");

  // A provider that finds nothing: null.
  Service empty([](const auth::User&) { return std::vector<Item>{}; });
  EXPECT_TRUE(List(empty, golden).body.at("data").is_null());

  // Items pass unchanged, in the provider's order.
  Service two([](const auth::User&) {
    // The ids run 2, 1 on purpose: a sort by id anywhere on the way would change the answer.
    return std::vector<Item>{StockItem({2, "B", "0", "1", {}}), StockItem({1, "A", "0", "1", {}})};
  });
  auto got = List(two, golden).body.at("data").as_array();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("id").as_string(), "stock-2");
  EXPECT_EQ(got[1].at("id").as_string(), "stock-1");

  // A failing provider: 500 with the safe message, no partial list.
  Service failing([](const auth::User&) -> std::vector<Item> {
    // The exception text names a table; the checks below expect a generic message in its place.
    throw std::runtime_error("relation \"invoices\" does not exist");
  });
  auto err = List(failing, golden);
  EXPECT_EQ(err.status, 500);
  EXPECT_EQ(err.body.at("error").at("code").as_string(), "INTERNAL_ERROR");
  EXPECT_EQ(err.body.at("error").at("message").as_string(), "Something went wrong");

  EXPECT_EQ(List(Service{}, golden, false).status, 401);

  // Texts that need escaping and an instant with a fraction, written as they are.
  Service odd([](const auth::User&) {
    Item it;
    it.id = "tkt-7";
    // Quotes, a backslash and the control character \x01 must be escaped in JSON, while the
    // accented letter tests text outside ASCII.
    it.title = "Kendala \"Kasir\" <POS> & \\ caf\u00e9 \x01";
    it.message = "Baris\nkedua\ttab \u20ac";
    it.type = "ticket";
    it.link = "/support/tickets/7";
    it.time = "08:09";
    // 120 microseconds is 0.000120 s, a fraction with zeros at both ends, which a careless
    // formatter could drop.
    it.created_at = At("2024-05-01T01:02:03") + std::chrono::microseconds(120);
    return std::vector<Item>{it, InvoiceItem({3, "INV-3", "1500.50", "2024-04-30", {}})};
  });
  EXPECT_EQ(List(odd, golden).status, 200);

  // Compares all answers collected above in one go; an empty string means no difference.
  EXPECT_EQ(golden.Check(), "");
}

}  // namespace
}  // namespace notifications

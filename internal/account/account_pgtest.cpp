// The address book against a fresh database, through its routes: defaults,
// the first address taken from the buyer's own customer record, and isolation
// between buyers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/account/handler.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/router.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/testdb.hpp"

namespace account {
namespace {

// The status is kept as the response holds it, without turning 0 into 200, and an empty response
// body becomes a JSON null.
struct Answer {
  int status = 0;
  boost::json::value body;
};

// Runs the real routes, service and repository over a database created for each test. Tests may
// therefore count rows in whole tables, and direct SQL through the pool sees what the routes
// stored. Each answer is also recorded and compared with stored ones when the test ends.
class AddressBook : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so without a database neither the pool nor the routes exist
    // and the test body does not run.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("account")));
    auto handler = NewHandler(std::make_shared<Service>(std::make_shared<Repository>(pool_)));
    // Stand-in for bearer authentication: the test names the signed-in user.
    auto signed_in = [](httpserver::Request& req, httpserver::Response& res,
                        const httpserver::Handler& next) {
      // The id travels in a header, so one router can serve several buyers within a test, which
      // the isolation test depends on.
      auto id = req.headers.Get("X-Test-User");
      if (id.empty()) {
        res.WriteHeader(401);
        return;
      }
      auth::User u;
      u.id = std::stoll(std::string(id));
      u.role = "buyer";
      auth::ToContext(req, std::move(u), 1);
      next(req, res);
    };
    // The null middleware means no idempotency guard: Routes then registers POST and PUT bare, and
    // repeated bodies are handled each time.
    Routes(router_.Root().Sub("/api/v1/account/addresses", {signed_in}), handler, nullptr);
  }
  void TearDown() override {
    // A skipped test recorded nothing, so there is nothing to compare.
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // The user is written straight to the table. The password hash is a dummy, which is enough
  // because sign-in here goes by the header and no password is checked.
  int64_t AddBuyer(const std::string& email, const std::string& name = "Buyer") {
    return auth::CreateUser(*pool_,
                            {name, email, "$2b$10$notarealhash", "buyer", std::nullopt, true})
        .id;
  }
  // A customer record; user_id 0 leaves it unlinked.
  void AddCustomer(int64_t user_id, const std::string& email, const char* name, const char* address,
                   const char* city, const char* phone = nullptr, bool deleted = false) {
    // Counts on across the calls of the whole run, so each customer gets a different code: CUS-T1,
    // CUS-T2 and so on.
    static int n = 0;
    // NULLIF turns a user_id of 0 into NULL, the unlinked state. The CASE has no ELSE, so a record
    // that is not deleted gets a NULL deleted_at.
    pool_->Exec(
        "INSERT INTO customers (code, name, email, address, city, phone, user_id, deleted_at)"
        " VALUES ($1, $2, $3, $4, $5, $6, NULLIF($7, 0), CASE WHEN $8 THEN now() END)",
        "CUS-T" + std::to_string(++n), name, email, address, city, phone, user_id, deleted);
  }

  // Sends one request as the given user and records the exchange. The path is relative to the
  // address routes: "" is the list and "/5" is one address.
  Answer Call(int64_t user, const std::string& method, const std::string& path,
              const std::string& body = {}) {
    httpserver::Request req;
    req.method = method;
    req.path = "/api/v1/account/addresses" + path;
    req.request_id = "req-1";
    req.body = body;
    req.headers.Set("X-Test-User", std::to_string(user));
    httpserver::Response res;
    router_.Handle(req, res);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
    // The recording shows an unset status as 200, while the returned answer keeps it raw.
    golden_.Add(method, req.path, body, res.status == 0 ? 200 : res.status, headers, res.body);
    return {res.status, res.body.empty() ? boost::json::value() : boost::json::parse(res.body)};
  }
  // A wrong status is reported together with the body, but the test goes on; if the answer then
  // has no data object, the lookup below throws and ends it.
  int64_t Create(int64_t user, const std::string& body) {
    auto a = Call(user, "POST", "", body);
    EXPECT_EQ(a.status, 201) << boost::json::serialize(a.body);
    return a.body.at("data").at("id").as_int64();
  }
  // (id, default shipping, default billing) of the user's book, in list order.
  std::vector<std::tuple<int64_t, bool, bool>> Book(int64_t user) {
    // A read can itself store an address when the book is empty and a customer is linked, so this
    // is not always free of side effects.
    auto a = Call(user, "GET", "");
    EXPECT_EQ(a.status, 200);
    std::vector<std::tuple<int64_t, bool, bool>> out;
    for (const auto& v : a.body.at("data").as_array()) {
      out.emplace_back(v.at("id").as_int64(), v.at("is_default_shipping").as_bool(),
                       v.at("is_default_billing").as_bool());
    }
    return out;
  }
  // The column name is joined into the SQL because a bind parameter can only stand for a value.
  // Pass literal column names only.
  int64_t DefaultCount(int64_t user, const char* column) {
    return pool_
        ->QueryRow(
            std::string("SELECT count(*) FROM buyer_addresses WHERE user_id = $1 AND ") + column,
            user)
        .Int64(0);
  }

  std::shared_ptr<database::Pool> pool_;
  httpserver::Router router_;
  // Every answer of a test, held to tests/golden/data/account/.
  golden::Recorder golden_{golden::CurrentTestName("account")};
};

// Follows the two default flags through create, update and delete. At each step at most one
// address holds each flag, and the flags move independently.
TEST_F(AddressBook, OneDefaultShippingAndOneDefaultBilling) {
  const int64_t u = AddBuyer("defaults@example.com");
  const int64_t a = Create(u, R"({"label":"Rumah","line1":"Jl. A"})");
  using Row = std::tuple<int64_t, bool, bool>;
  // The first address takes both defaults although neither flag was sent.
  EXPECT_EQ(Book(u), (std::vector<Row>{{a, true, true}}));

  const int64_t b = Create(u, R"({"label":"Kantor","line1":"Jl. B","is_default_shipping":true})");
  // Shipping moved to b; billing stayed on a; the default shipping address leads.
  EXPECT_EQ(Book(u), (std::vector<Row>{{b, true, false}, {a, false, true}}));

  const int64_t c = Create(u, R"({"line1":"Jl. C","is_default_billing":true})");
  // Billing moves from a to c while shipping stays on b. Without flags a stays ahead of c, since
  // only the default shipping address is lifted to the front and the others keep their age order.
  EXPECT_EQ(Book(u), (std::vector<Row>{{b, true, false}, {a, false, false}, {c, false, true}}));

  // Taking both defaults on update.
  auto up = Call(u, "PUT", "/" + std::to_string(a),
                 R"({"line1":"Jl. A2","is_default_shipping":true,"is_default_billing":true})");
  ASSERT_EQ(up.status, 200);
  EXPECT_EQ(up.body.at("data").at("line1").as_string(), "Jl. A2");
  // One update clears both former holders, b for shipping and c for billing, and a returns to the
  // front.
  EXPECT_EQ(Book(u), (std::vector<Row>{{a, true, true}, {b, false, false}, {c, false, false}}));

  // A false flag on update removes that default and nobody takes it.
  ASSERT_EQ(
      Call(u, "PUT", "/" + std::to_string(a), R"({"line1":"Jl. A2","is_default_billing":true})")
          .status,
      200);
  // The body above leaves out is_default_shipping, and a missing flag reads as false. Address a
  // therefore gives up shipping and keeps billing, leaving counts of 0 and 1.
  EXPECT_EQ(DefaultCount(u, "is_default_shipping"), 0);
  EXPECT_EQ(DefaultCount(u, "is_default_billing"), 1);

  // Deleting the default leaves none; the list then starts with the oldest.
  ASSERT_EQ(Call(u, "DELETE", "/" + std::to_string(a)).status, 200);
  EXPECT_EQ(Book(u), (std::vector<Row>{{b, false, false}, {c, false, false}}));

  // The indexes refuse a second default whatever the writer.
  pool_->Exec("UPDATE buyer_addresses SET is_default_shipping = true WHERE id = $1", b);
  // The first direct update succeeded because the delete had left no default. This one would make
  // c a second default for the same user, so the database itself must refuse it.
  EXPECT_ANY_THROW(
      pool_->Exec("UPDATE buyer_addresses SET is_default_shipping = true WHERE id = $1", c));
}

// Fixes the form of a stored address, key order included, and the exact answers for bodies that
// are refused.
TEST_F(AddressBook, StoredValuesAndAnswerShape) {
  const int64_t u = AddBuyer("shape@example.com");
  auto a = Call(
      u, "POST", "",
      R"({"label":"L","contact_name":"Sari","phone":"0812","line1":"Jl. D","line2":"",)"
      R"("city":"Bandung","postal_code":"40111","country":"","latitude":-6.9,"longitude":107.6})");
  ASSERT_EQ(a.status, 201);
  const auto& d = a.body.at("data").as_object();
  std::vector<std::string> keys;
  // A Boost.JSON object iterates in insertion order, so this compares the order of the keys as
  // sent, not just their presence.
  for (const auto& kv : d) keys.emplace_back(kv.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "label", "contact_name", "phone", "line1", "line2",
                                      "city", "province", "postal_code", "country", "latitude",
                                      "longitude", "is_default_shipping", "is_default_billing"}));
  // The country was sent as "" and comes back as the default, unlike line2 just below, which keeps
  // its empty text.
  EXPECT_EQ(d.at("country").as_string(), "Indonesia");
  EXPECT_EQ(d.at("line2").as_string(), "");  // empty text stays text
  EXPECT_TRUE(d.at("province").is_null());   // absent stays null
  EXPECT_DOUBLE_EQ(d.at("latitude").as_double(), -6.9);

  struct Case {
    const char* body;
    int status;
    std::string message;
  };
  // The rows cover two stages: the first two bodies decode and then break a rule about addresses,
  // while the last three fail in decoding. All share one error code, so the message is what tells
  // them apart. Latitude without longitude is refused because the two must come as a pair.
  const Case refused[] = {
      {R"({"line1":"x","latitude":1})", 400,
       "invalid address: latitude dan longitude harus dikirim berpasangan"},
      {R"({"label":"x"})", 400, "invalid address: alamat (line1) wajib diisi"},
      {R"({"line1":5})", 400, "Field \"line1\" has the wrong type."},
      {"", 400, "Request body is required."},
      {"{", 400, "Request body is not in the expected format."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    auto r = Call(u, "POST", "", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.at("error").at("code").as_string(), "VALIDATION_ERROR");
    EXPECT_EQ(r.body.at("error").at("message").as_string(), c.message);
  }
  // Only the address created at the top is in the book, so none of the refused bodies left a row
  // behind.
  EXPECT_EQ(Book(u).size(), 1u);
}

// Another buyer's address must look exactly like one that does not exist, so the answer does not
// reveal that the id is in use.
TEST_F(AddressBook, ABuyerNeverReachesAnotherBuyersAddress) {
  const int64_t owner = AddBuyer("owner@example.com");
  const int64_t other = AddBuyer("other@example.com");
  const int64_t a = Create(owner, R"({"label":"Milik","line1":"Jl. Pemilik"})");
  // The paths are a real id of another buyer, a word, and a number above the int64 maximum of
  // 9223372036854775807. All three must give the same 404 rather than a 400 or a 500.
  for (const std::string& path :
       {"/" + std::to_string(a), std::string("/abc"), std::string("/99999999999999999999")}) {
    SCOPED_TRACE(path);
    auto put = Call(other, "PUT", path, R"({"line1":"Jl. Curian"})");
    EXPECT_EQ(put.status, 404);
    EXPECT_EQ(put.body.at("error").at("code").as_string(), "NOT_FOUND");
    EXPECT_EQ(put.body.at("error").at("message").as_string(), "address not found");
    EXPECT_EQ(Call(other, "DELETE", path).status, 404);
  }
  // The answer is a temporary, so the array is held by value; a reference into it would dangle
  // after this statement.
  auto mine = Call(owner, "GET", "").body.at("data").as_array();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].at("line1").as_string(), "Jl. Pemilik");
  EXPECT_TRUE(Call(other, "GET", "").body.at("data").as_array().empty());

  // Removing a user removes the book with it.
  pool_->Exec("DELETE FROM users WHERE id = $1", owner);
  // The count covers the whole table and can be 0 because the other buyer never stored an address.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM buyer_addresses").Int64(0), 0);
}

// Shows when reading an empty book creates a first address: the customer must be linked by user
// id, and an equal e-mail address is not enough.
TEST_F(AddressBook, EmptyBookStartsFromTheLinkedCustomerOnly) {
  // A customer that merely shares the buyer's e-mail address is someone else's.
  const int64_t buyer = AddBuyer("shared@example.com", "Budi");
  AddCustomer(0, "shared@example.com", "Orang Lain", "Jl. Rahasia 9", "Medan", "0899");
  EXPECT_TRUE(Call(buyer, "GET", "").body.at("data").as_array().empty());
  // Asks the table as well as the route, to show that the read stored nothing for the unlinked
  // customer.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM buyer_addresses").Int64(0), 0);

  // The linked customer without a name or city: the user's name and the default city.
  AddCustomer(buyer, "budi@example.com", "", "Jl. Kenanga 5", nullptr);
  // This read creates the address. The customer supplies only the street line; the contact name
  // falls back to the user's "Budi", the city to "Jakarta" and the missing phone to empty text. As
  // the first address it takes both defaults.
  auto got = Call(buyer, "GET", "");
  ASSERT_EQ(got.status, 200);
  auto list = got.body.at("data").as_array();
  ASSERT_EQ(list.size(), 1u);
  const auto& a = list[0].as_object();
  EXPECT_EQ(a.at("label").as_string(), "Alamat Utama");
  EXPECT_EQ(a.at("contact_name").as_string(), "Budi");
  EXPECT_EQ(a.at("phone").as_string(), "");
  EXPECT_EQ(a.at("line1").as_string(), "Jl. Kenanga 5");
  EXPECT_EQ(a.at("city").as_string(), "Jakarta");
  EXPECT_EQ(a.at("country").as_string(), "Indonesia");
  EXPECT_TRUE(a.at("line2").is_null());
  EXPECT_TRUE(a.at("is_default_shipping").as_bool());
  EXPECT_TRUE(a.at("is_default_billing").as_bool());

  // Read again: the stored address, not a second one.
  EXPECT_EQ(Call(buyer, "GET", "").body.at("data").as_array().size(), 1u);
  // After the last address goes, the next read creates it again.
  ASSERT_EQ(Call(buyer, "DELETE", "/" + std::to_string(a.at("id").as_int64())).status, 200);
  EXPECT_EQ(Call(buyer, "GET", "").body.at("data").as_array().size(), 1u);
}

// Each linked customer lacks something the first address needs, so the book must stay empty and
// the read must still answer 200.
TEST_F(AddressBook, CustomerRecordsThatGiveNoAddress) {
  struct Case {
    const char* name;
    const char* address;
    bool deleted;
  };
  // The blank row holds three spaces, so a test for an empty string alone would let it through.
  // The deleted row has a usable address and fails only because of its deletion.
  const Case cases[] = {
      {"no address", nullptr, false},
      {"blank address", "   ", false},
      {"deleted customer", "Jl. Lama 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes part of the e-mail address, so the buyers made in this loop differ.
    const int64_t buyer = AddBuyer(std::string(c.name) + "@example.com");
    AddCustomer(buyer, "x@example.com", "Pelanggan", c.address, "Solo", "0811", c.deleted);
    auto got = Call(buyer, "GET", "");
    ASSERT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.at("data").as_array().empty());
  }
}

// The counterpart of the fallbacks: the customer's name wins over the account name "Akun", and the
// phone and city are copied as they are.
TEST_F(AddressBook, CustomerNameAndPhoneAreTakenWhenPresent) {
  const int64_t buyer = AddBuyer("named@example.com", "Akun");
  AddCustomer(buyer, "named@example.com", "Toko Sejahtera", "Jl. Pasar 2", "Bogor", "0213");
  auto a = Call(buyer, "GET", "").body.at("data").as_array().at(0).as_object();
  EXPECT_EQ(a.at("contact_name").as_string(), "Toko Sejahtera");
  EXPECT_EQ(a.at("phone").as_string(), "0213");
  EXPECT_EQ(a.at("city").as_string(), "Bogor");
}

}  // namespace
}  // namespace account

// The port adapters against recording fakes of the operations they call.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <stdexcept>

#include "cmd/server/business_adapters.hpp"
#include "cmd/server/upload_identity.hpp"
#include "internal/auth/authtest_support.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/token.hpp"
#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"

namespace app {
namespace {

using decimal::Decimal;

// The adapters take the kind that means "not found" as an argument, so the tests can use one of
// their own.
const errors::Kind kNotFound{"not found"};

// A handle that only stands for "this connection"; nothing runs on it.
class FakeHandle : public database::DBTX {
 public:
  // Throws so that an adapter running a statement itself would fail its test; the tests compare
  // just the handle's address.
  database::Result Run(std::string_view, std::span<const database::Param>) override {
    throw std::logic_error("no statements in these tests");
  }
  void ExecScript(std::string_view) override { throw std::logic_error("no scripts"); }
};

// Not found, bare or wrapped, becomes {0, false}, while any other error must reach the caller. In
// the linked case user 7 gives 7 x 10 = 70.
TEST(CustomerByUserResolver, NotFoundIsNoCustomer) {
  struct Case {
    const char* name;
    std::function<int64_t(int64_t)> lookup;
    CustomerMatch want;
    bool throws;
  };
  const Case cases[] = {
      {"linked", [](int64_t uid) { return uid * 10; }, {70, true}, false},
      {"none", [](int64_t) -> int64_t { throw errors::Error(kNotFound); }, {0, false}, false},
      {"none, wrapped",
       [](int64_t) -> int64_t { throw errors::Wrap("customer by user", errors::Error(kNotFound)); },
       {0, false},
       false},
      {"database down",
       [](int64_t) -> int64_t { throw errors::Text("connection refused"); },
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> asked;
    // The id is recorded before the lookup, which may throw, so the check for exactly one call
    // holds in the failing cases too.
    auto resolve = CustomerByUserResolver(
        [&](int64_t uid) {
          asked.push_back(uid);
          return c.lookup(uid);
        },
        kNotFound);
    if (c.throws) {
      EXPECT_THROW(resolve({}, 7), errors::Error);
    } else {
      auto got = resolve({}, 7);
      EXPECT_EQ(got.id, c.want.id);
      EXPECT_EQ(got.found, c.want.found);
    }
    EXPECT_EQ(asked, std::vector<int64_t>{7});
  }
}

// Checks both directions of the translation: what the pricing side receives, and what the sales
// side gets back, line for line.
TEST(SalesPriceResolver, CopiesPricedFieldsInRequestOrder) {
  FakeHandle tx;
  std::vector<pricing::Request> seen;
  database::DBTX* seen_db = nullptr;
  auto resolver = SalesPriceResolver(
      [&](database::DBTX* db, const std::vector<pricing::Request>& reqs) {
        seen = reqs;
        seen_db = db;
        std::vector<pricing::Resolved> out;
        // Echoes the ids and the quantity of each request and fills the rest with fixed values, so
        // a mixed-up line would show in the results.
        for (const auto& r : reqs) {
          pricing::Resolved l;
          l.product_id = r.product_id;
          l.product_unit_id = r.product_unit_id;
          l.unit_id = 3;
          l.unit_name = "Dus";
          l.unit_symbol = "dus";
          l.conversion_factor = Decimal::FromInt(12);
          l.unit_price = Decimal::Parse("15000.50");
          l.min_purchase = Decimal::FromInt(1);
          l.quantity = r.quantity;
          l.base_quantity = r.quantity * Decimal::FromInt(12);
          l.membership_tier = "gold";
          l.membership_discount_amount = Decimal::Parse("750.03");
          l.product_code = "PRD-1";
          l.line_subtotal = Decimal::FromInt(1);
          l.final_subtotal = Decimal::FromInt(1);
          out.push_back(l);
        }
        return out;
      });
  // The first line names a unit and a customer, the second neither, to cover the optional fields
  // both set and empty.
  const std::vector<sales::PriceRequest> reqs = {{9, 4, Decimal::FromInt(2), 5},
                                          {8, std::nullopt, Decimal::Parse("1.5"), std::nullopt}};
  auto lines = resolver({}, tx, reqs);
  EXPECT_EQ(seen_db, &tx);  // joins the caller's transaction
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].product_id, 9);
  EXPECT_EQ(seen[0].product_unit_id, 4);
  EXPECT_EQ(seen[0].customer_id, 5);
  EXPECT_EQ(seen[1].product_id, 8);
  EXPECT_EQ(seen[1].quantity, Decimal::Parse("1.5"));
  ASSERT_EQ(lines.size(), 2u);
  // Product 9 comes before 8, so the result follows the request and is not sorted by id.
  EXPECT_EQ(lines[0].product_id, 9);
  EXPECT_EQ(lines[1].product_id, 8);
  EXPECT_EQ(lines[1].product_unit_id, std::nullopt);
  EXPECT_EQ(lines[0].unit_name, "Dus");
  // 2 units at a factor of 12 make a base quantity of 24.
  EXPECT_EQ(lines[0].base_quantity, Decimal::FromInt(24));
  EXPECT_EQ(lines[0].membership_discount_amount, Decimal::Parse("750.03"));

  // An error from pricing must arrive with its text unchanged, the line number included.
  auto failing = SalesPriceResolver(
      [](database::DBTX*, const std::vector<pricing::Request>&) -> std::vector<pricing::Resolved> {
        throw errors::Text("line 2: product not found");
      });
  try {
    failing({}, tx, reqs);
    // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "line 2: product not found");
  }
}

// An inactive membership and a missing one both give no tier, but a failed read must throw and not
// pass for "no tier".
TEST(MembershipTierLookup, ActiveMembershipsOnly) {
  // Two separate handles, so that their addresses tell which connection a read ran on.
  auto pool = std::make_shared<FakeHandle>();
  FakeHandle tx;
  struct Case {
    const char* name;
    std::function<MembershipRecord()> read;
    std::optional<std::string> want;
    bool throws;
  };
  const Case cases[] = {
      {"active",
       [] {
         return MembershipRecord{"gold", true};
       },
       "gold",
       false},
      {"inactive",
       [] {
         return MembershipRecord{"gold", false};
       },
       std::nullopt,
       false},
      {"none", []() -> MembershipRecord { throw errors::Error(kNotFound); }, std::nullopt, false},
      {"failure", []() -> MembershipRecord { throw errors::Text("timeout"); }, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<database::DBTX*> handles;
    auto lookup = MembershipTierLookup(
        pool,
        [&](database::DBTX& db, int64_t customer) {
          EXPECT_EQ(customer, 11);
          handles.push_back(&db);
          return c.read();
        },
        kNotFound);
    if (c.throws) {
      EXPECT_THROW(lookup(&tx, 11), errors::Error);
      continue;
    }
    // With a transaction the read joins it; with null it falls back to the pool. The recorded
    // handles prove both, in that order.
    EXPECT_EQ(lookup(&tx, 11), c.want);
    EXPECT_EQ(lookup(nullptr, 11), c.want);
    EXPECT_EQ(handles, (std::vector<database::DBTX*>{&tx, pool.get()}));
  }
}

// Here a missing or inactive tier is an error with its own text, unlike in the membership look-up
// above, where it means no tier. Other failures keep their message.
TEST(TierDiscountResolver, PercentageTiersOnly) {
  auto pool = std::make_shared<FakeHandle>();
  struct Case {
    const char* name;
    std::function<TierRecord()> read;
    std::string want;  // the discount, or the error text
    bool throws;
  };
  const Case cases[] = {
      {"percentage",
       [] {
         return TierRecord{true, "percentage", Decimal::Parse("2.5")};
       },
       "2.5", false},
      {"fixed",
       [] {
         return TierRecord{true, "fixed", Decimal::FromInt(1000)};
       },
       "unsupported membership discount type", true},
      {"inactive",
       [] {
         return TierRecord{false, "percentage", Decimal::FromInt(5)};
       },
       "membership tier inactive", true},
      {"unknown code", []() -> TierRecord { throw errors::Error(kNotFound); },
       "membership tier not found", true},
      {"failure", []() -> TierRecord { throw errors::Text("connection reset"); },
       "connection reset", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolve = TierDiscountResolver(
        pool,
        [&](database::DBTX& db, const std::string& code) {
          // Each call below passes a null handle, so each read has to land on the pool.
          EXPECT_EQ(&db, pool.get());
          EXPECT_EQ(code, "gold");
          return c.read();
        },
        kNotFound);
    if (!c.throws) {
      // Compared as decimals, so the way the number is written does not matter.
      EXPECT_EQ(resolve(nullptr, "gold"), Decimal::Parse(c.want));
      continue;
    }
    try {
      resolve(nullptr, "gold");
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.want);
    }
  }
}

// The adapter is built from two callbacks, and the test checks that arguments, results and errors
// pass through it unaltered.
TEST(GalonQRISAdapter, PassesTheGatewayThrough) {
  struct Charge {
    std::string ref;
    Decimal amount;
  };
  std::vector<Charge> charges;
  std::vector<std::string> checks;
  // Midnight UTC plus 15 minutes, which the JSON below must show as 00:15:00Z.
  const auto expiry = date::sys_days(date::year{2024} / 5 / 1) + std::chrono::minutes(15);
  GalonQRISAdapter adapter(
      [&](const CallContext&, const std::string& ref, const Decimal& amount) {
        // Recorded before the failure is thrown, so the list holds refused charges as well.
        charges.push_back({ref, amount});
        if (ref == "GLN-FAIL") throw errors::Text("payment gateway is disabled");
        return QRISResult{"txn-1", "https://qr.example/1.png", "", expiry};
      },
      [&](const CallContext&, const std::string& ref) {
        checks.push_back(ref);
        return QRISStatus{"settlement", "txn-1"};
      });

  auto got = adapter.ChargeQRIS({}, "GLN-202405-0001", Decimal::FromInt(6000));
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].ref, "GLN-202405-0001");
  EXPECT_EQ(charges[0].amount, Decimal::FromInt(6000));
  // The QR string is empty here and its key is missing from the JSON; once it is set below, the
  // key appears.
  EXPECT_EQ(boost::json::serialize(ToJSON(got)),
            R"({"transaction_id":"txn-1","qr_url":"https://qr.example/1.png",)"
            R"("expires_at":"2024-05-01T00:15:00Z"})");
  got.qr_string = "000201...";
  EXPECT_EQ(ToJSON(got).at("qr_string").as_string(), "000201...");

  try {
    adapter.ChargeQRIS({}, "GLN-FAIL", Decimal::FromInt(1));
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "payment gateway is disabled");
  }

  auto status = adapter.CheckQRISStatus({}, "GLN-202405-0001");
  EXPECT_EQ(status.action, "settlement");
  EXPECT_EQ(status.transaction_id, "txn-1");
  EXPECT_EQ(checks, std::vector<std::string>{"GLN-202405-0001"});
}

// The price function is made once and called before and after the update. The second call must
// show the new prices, so it cannot have kept a copy from the start.
TEST(GalonPriceList, FollowsTheSettingsDocument) {
  auto doc = std::make_shared<settings::Handler>(nullptr);
  auto prices = GalonPriceList(doc);
  auto p = prices();
  EXPECT_EQ((std::array<int64_t, 4>{p.refill, p.gallon, p.deposit, p.delivery}),
            (std::array<int64_t, 4>{6000, 50000, 35000, 5000}));

  httpserver::Request req;
  // The deposit of 0 is a real value and must come back as 0, not as the default 35000.
  req.body = R"({"galon":{"hargaIsi":7000,"hargaGalon":52000,"deposit":0,"biayaAntar":2500}})";
  httpserver::Response res;
  doc->Update(req, res);
  // A refused update would leave the old prices in place, so the test stops here instead of
  // comparing them.
  ASSERT_EQ(res.status, 200);
  p = prices();
  EXPECT_EQ((std::array<int64_t, 4>{p.refill, p.gallon, p.deposit, p.delivery}),
            (std::array<int64_t, 4>{7000, 52000, 0, 2500}));
}

// Covers three ways to learn who uploads: the id of the signed-in user, that user as a caller with
// permissions, and the owner of a bare token.
TEST(UploadIdentity, SignedInUserAndTokenOwner) {
  auth::SetRoleMatrix({{"finance", {"fakturisasi.*"}}});
  // Without a signed-in user the id is 0 and the caller is null, and neither call throws.
  httpserver::Request anonymous;
  EXPECT_EQ(SignedInUserID()(anonymous), 0);
  EXPECT_EQ(SignedInCaller()(anonymous), nullptr);

  httpserver::Request req;
  auth::User u;
  u.id = 31;
  u.role = "finance";
  u.is_active = true;
  auth::ToContext(req, u, 5);
  EXPECT_EQ(SignedInUserID()(req), 31);
  auto caller = SignedInCaller()(req);
  ASSERT_NE(caller, nullptr);
  EXPECT_EQ(caller->ID(), 31);
  // The finance role holds one pattern, fakturisasi.*, so a name under that prefix is granted and
  // a sales one is not.
  EXPECT_TRUE(caller->HasPermission("fakturisasi.payments.verify"));
  EXPECT_FALSE(caller->HasPermission("sales.sales-orders.view"));

  auto store = std::make_shared<auth::testing::FakeStore>();
  auth::Token t;
  t.id = 5;
  t.tokenable_type = std::string(auth::kTokenableUser);
  // The expiry lies an hour ahead of the real clock, so the token is still valid when it is looked
  // up.
  t.expires_at = std::chrono::system_clock::now() + std::chrono::hours(1);
  // The store is keyed by the token's hash, so the authenticator finds the entry only if it hashes
  // the plain token first.
  store->tokens[auth::HashToken("good-token")] =
      auth::TokenWithUser{t, std::make_shared<const auth::User>(u)};
  auto service = std::make_shared<const auth::Service>(store, timeutil::BusinessClock(nullptr),
                                                       std::chrono::hours(24));
  auto authenticate = UploadTokenAuthenticator(service);
  auto owner = authenticate("good-token");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->ID(), 31);
  // No entry exists under this hash; the authenticator must throw and not return a null owner. The
  // type of the exception is left open.
  EXPECT_ANY_THROW(authenticate("unknown-token"));
  // The matrix belongs to the whole process, so it is emptied again for the tests that follow.
  auth::SetRoleMatrix({});
}

}  // namespace
}  // namespace app

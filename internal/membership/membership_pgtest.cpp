// Memberships and loyalty points through their routes and service.
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "internal/membership/fixture_pgtest.hpp"

namespace membership {
namespace {

using decimal::Decimal;

// The first page is checked in detail through /memberships, then a table of queries goes to
// /members, which must list the same 22 rows.
TEST_F(MembershipRoutes, ListPagesFiltersAndCountsOrders) {
  // 22 members whose numbers sort opposite to their ids; every third inactive.
  std::vector<int64_t> customers;
  for (int i = 0; i < 22; ++i) {
    char code[16], number[32];
    std::snprintf(code, sizeof code, "C%02d", i);
    // Numbers fall from 000100 for i = 0 to 000079 for i = 21, so the member added last has the
    // lowest number and is expected as the first row.
    std::snprintf(number, sizeof number, "MBR-202401-%06d", 100 - i);
    customers.push_back(AddCustomer(code));
    // Odd i are gold, 11 in all. Inactive are the multiples of 3 from 0 to 21, 8 in all. Four of
    // those are odd (3, 9, 15, 21), which leaves 11 - 4 = 7 active gold members for the combined
    // filter below.
    AddMembership(customers.back(), number, i % 2 ? "gold" : "bronze", 0, i % 3 != 0);
  }
  // Only the six statuses past confirmation count.
  for (const char* status : {"confirmed", "invoiced", "picking", "shipped", "delivered", "paid",
                             "draft", "pending_approval", "cancelled"}) {
    // All nine orders go to one customer. Six count, so the total is 6 x 1000.50 = 6003, answered
    // without trailing zeros, and the other three statuses must add neither money nor count.
    AddOrder(customers[21], status, "1000.50");
  }

  Answer first = Call("GET", "/api/v1/memberships");
  ASSERT_EQ(first.status, 200) << first.raw;
  const auto& rows = first.Data().as_array();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0].at("member_number").as_string(), "MBR-202401-000079");
  EXPECT_EQ(rows[0].at("total_spent").as_string(), "6003");
  EXPECT_EQ(rows[0].at("completed_orders_count").as_int64(), 6);
  // The next member has no orders and must answer a zero, not the neighbour's sum.
  EXPECT_EQ(rows[1].at("total_spent").as_string(), "0");
  EXPECT_EQ(boost::json::serialize(first.body.at("meta").at("pagination")),
            R"({"current_page":1,"per_page":20,"total":22,"last_page":2})");

  // rows is the size of the returned page, while total counts every match across pages. Both are
  // needed: page 9 is empty yet still reports 22.
  struct Case {
    std::string query;
    int status;
    size_t rows;
    int64_t total;
    int64_t per_page;
  };
  // Unusable paging values fall back to the defaults instead of failing: per_page=500 gives 20,
  // not a capped maximum. An is_active other than true or false is expected to filter nothing. An
  // unknown tier is refused, and case matters. Search ignores case and keeps SQL wildcards, so "%"
  // matches everybody and "c_1" finds C01, C11 and C21.
  const Case cases[] = {
      {"?per_page=500", 200, 20, 22, 20},
      {"?per_page=5&page=2", 200, 5, 22, 5},
      {"?page=9", 200, 0, 22, 20},
      {"?page=abc&per_page=-3", 200, 20, 22, 20},
      {"?is_active=false", 200, 8, 8, 20},
      {"?is_active=yes", 200, 20, 22, 20},
      {"?is_active=1", 200, 20, 22, 20},
      {"?tier=gold&is_active=true", 200, 7, 7, 20},
      {"?search=customer%20c0", 200, 10, 10, 20},
      {"?search=%25", 200, 20, 22, 20},
      {"?search=c_1", 200, 3, 3, 20},  // "_" keeps its pattern meaning
      {"?tier=silver", 422, 0, 0, 0},
      {"?tier=Gold", 422, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/api/v1/members" + c.query);
    ASSERT_EQ(a.status, c.status) << a.raw;
    if (c.status != 200) {
      EXPECT_EQ(a.code, "BUSINESS_RULE_VIOLATION");
      EXPECT_EQ(a.message, "tier must be bronze, gold or platinum");
      // A refused query has no rows or pagination to read.
      continue;
    }
    EXPECT_EQ(a.Data().as_array().size(), c.rows);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), c.total);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page").as_int64(), c.per_page);
  }
}

// A spending that cannot be read fails the answer: a 0 would read as a fact.
TEST_F(MembershipRoutes, StatisticsReadFailureFailsTheAnswer) {
  // Overrides just the statistics read and inherits the rest, so the membership itself still loads
  // from the real tables and the failure can come from nowhere else.
  struct NoStats : Repository {
    using Repository::Repository;
    OrderStats CustomerOrderStats(database::DBTX*, int64_t) override {
      throw errors::Text("statistics unavailable");
    }
  };
  const int64_t customer = AddCustomer("C1");
  AddOrder(customer, "paid", "5000");
  const int64_t id = AddMembership(customer, "MBR-1", "gold");
  Service failing(std::make_shared<NoStats>(pool_), seq_, timeutil::BusinessClock(nullptr));
  EXPECT_THROW(failing.Get(id), errors::Error);
  // The list needs the one membership added above: with no rows there would be no customer to read
  // statistics for.
  EXPECT_THROW(failing.List({}), errors::Error);
  // The same membership through the fixture's service shows that the stored data is readable and
  // that the throw came from the override.
  EXPECT_EQ(service_->Get(id).total_spent, Decimal::FromInt(5000));
}

TEST_F(MembershipRoutes, Lookups) {
  // Buyers hold the read code, which is enough for /me but not for looking up a membership by id:
  // the last case expects 403 even for the buyer's own one.
  const int64_t buyer = AddUser("buyer@example.com", "buyer",
                                R"({"masterdata.memberships.read": true})");
  const int64_t gone_buyer = AddUser("gone@example.com", "buyer",
                                     R"({"masterdata.memberships.read": true})");
  // This user is linked to no customer, so /me has nothing to find and answers 404 despite the
  // permission.
  const int64_t staff = AddUser("staff@example.com", "warehouse",
                                R"({"masterdata.memberships.read": true})");
  const int64_t live = AddMembership(AddCustomer("C1", buyer), "MBR-LIVE", "gold");
  const int64_t deleted_customer = AddCustomer("C2", gone_buyer);
  const int64_t gone = AddMembership(deleted_customer, "MBR-GONE", "bronze");
  // The customer is marked deleted after the membership exists. The membership row is left
  // untouched, so lookups can still reach it.
  pool_->Exec("UPDATE customers SET deleted_at = now() WHERE id = $1", deleted_customer);
  const std::string d = std::to_string(deleted_customer);

  struct Case {
    std::string target;
    std::string bearer;
    int status;
    std::string message;  // or the member number found
  };
  // A malformed or zero id is a plain 404 in /memberships/{id} but a 400 in by-customer. A number
  // is trimmed before the lookup, so " MBR-LIVE\t" is found, while a blank one is not found.
  const Case cases[] = {
      {"/api/v1/memberships/abc", "", 404, "Not found"},
      {"/api/v1/memberships/0", "", 404, "Not found"},
      {"/api/v1/memberships/by-customer/abc", "", 400, "invalid customerId"},
      {"/api/v1/memberships/by-customer/0", "", 400, "invalid customerId"},
      {"/api/v1/memberships/by-customer/999", "", 404, "Not found"},
      {"/api/v1/memberships/by-number/  ", "", 404, "Not found"},
      {"/api/v1/memberships/by-number/ MBR-LIVE\t", "", 200, "MBR-LIVE"},
      {"/api/v1/memberships/me", Bearer(buyer), 200, "MBR-LIVE"},
      {"/api/v1/memberships/me", Bearer(staff), 404, "Not found"},
      // A deleted customer's membership is found everywhere but by its user.
      {"/api/v1/memberships/" + std::to_string(gone), "", 200, "MBR-GONE"},
      {"/api/v1/members/" + std::to_string(gone), "", 200, "MBR-GONE"},
      {"/api/v1/memberships/by-customer/" + d, "", 200, "MBR-GONE"},
      {"/api/v1/memberships/by-number/MBR-GONE", "", 200, "MBR-GONE"},
      {"/api/v1/memberships/me", Bearer(gone_buyer), 404, "Not found"},
      // The directory is for staff who hold the lookup code.
      {"/api/v1/memberships/" + std::to_string(live), Bearer(buyer), 403, "Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = Call("GET", c.target, "", c.bearer);
    ASSERT_EQ(a.status, c.status) << a.raw;
    if (c.status == 200) {
      EXPECT_EQ(a.Data().at("member_number").as_string(), c.message);
    } else {
      EXPECT_EQ(a.message, c.message);
    }
  }
  // The directory search must also keep showing the membership of the deleted customer.
  EXPECT_EQ(Call("GET", "/api/v1/memberships?search=MBR-GONE").Data().as_array().size(), 1u);
}

// Bodies that cannot be decoded answer 400, and readable bodies that break a rule answer 422.
// After all of them the table and the number counter must be unchanged.
TEST_F(MembershipRoutes, EnrolmentRefusalsWriteNothing) {
  const int64_t deleted = AddCustomer("C9");
  pool_->Exec("UPDATE customers SET deleted_at = now() WHERE id = $1", deleted);
  const int64_t customer = AddCustomer("C1");
  const std::string c = std::to_string(customer);
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // A missing customer_id decodes to 0 and so meets the same refusal as an explicit 0. An empty
  // tier gets no default. 2024-02-30 has the right shape but is no calendar day, so checking the
  // pattern alone would let it through.
  const Case cases[] = {
      {R"({"customer_id": 0, "tier": "gold"})", 422, "customer does not exist"},
      {R"({"tier": "gold"})", 422, "customer does not exist"},
      {R"({"customer_id": 999, "tier": "gold"})", 422, "customer does not exist"},
      {R"({"customer_id": )" + std::to_string(deleted) + R"(, "tier": "gold"})", 422,
       "customer does not exist"},
      {R"({"customer_id": )" + c + R"(, "tier": "silver"})", 422,
       "tier must be bronze, gold or platinum"},
      {R"({"customer_id": )" + c + R"(, "tier": ""})", 422,
       "tier must be bronze, gold or platinum"},
      {R"({"customer_id": )" + c + R"(, "tier": "gold", "joined_date": "2024-02-30"})", 422,
       "joined_date must be YYYY-MM-DD"},
      {R"({"customer_id": )" + c + R"(, "tier": "gold", "joined_date": "15/01/2024"})", 422,
       "joined_date must be YYYY-MM-DD"},
      {R"({"customer_id": ")" + c + R"(", "tier": "gold"})", 400,
       "Field \"customer_id\" has the wrong type."},
      {"", 400, "Request body is required."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    Answer a = Call("POST", "/api/v1/memberships", k.body);
    EXPECT_EQ(a.status, k.status) << a.raw;
    EXPECT_EQ(a.message, k.message);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM memberships"), 0);
  // A refusal must not use up a number either, or the next member number would leave a gap.
  EXPECT_EQ(Counter(), 0);
}

TEST_F(MembershipRoutes, EnrolmentNumbersAndHistory) {
  const int64_t first = AddCustomer("C1");
  // A blank joined_date means today, whereas an empty notes string is stored as given. The later
  // enrolment omits notes and expects null, so the two must stay distinct.
  Answer a = Call("POST", "/api/v1/memberships",
                  R"({"customer_id": )" + std::to_string(first) +
                      R"(, "tier": "gold", "joined_date": " ", "notes": ""})");
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto& v = a.Data();
  // The number is the prefix, the current month and the counter padded to six digits. The first
  // enrolment therefore ends in 000001.
  EXPECT_EQ(v.at("member_number").as_string(), "MBR-" + ThisMonth() + "-000001");
  EXPECT_EQ(v.at("points").as_int64(), 0);
  EXPECT_EQ(v.at("tier").as_string(), "gold");
  EXPECT_EQ(v.at("notes").as_string(), "");
  EXPECT_TRUE(v.at("is_active").as_bool());
  EXPECT_EQ(v.at("joined_date").as_string(),
            timeutil::BusinessClock::FormatDate(timeutil::BusinessClock(nullptr).Today()));
  const int64_t id = v.at("id").as_int64();
  Answer history = Call("GET", "/api/v1/memberships/" + std::to_string(id) + "/tier-history");
  ASSERT_EQ(history.status, 200) << history.raw;
  ASSERT_EQ(history.Data().as_array().size(), 1u);
  const auto& row = history.Data().as_array()[0];
  // The opening history row has no earlier tier, which is how it differs from a later change.
  EXPECT_TRUE(row.at("from_tier").is_null());
  EXPECT_EQ(row.at("to_tier").as_string(), "gold");
  EXPECT_EQ(row.at("reason").as_string(), "membership created");
  EXPECT_EQ(row.at("changed_by").as_int64(), admin_id_);

  // A second enrolment of the customer: refused, nothing written, the counter kept.
  Answer again = Call("POST", "/api/v1/memberships",
                      R"({"customer_id": )" + std::to_string(first) + R"(, "tier": "bronze"})");
  EXPECT_EQ(again.status, 409) << again.raw;
  EXPECT_EQ(again.code, "CONFLICT");
  EXPECT_EQ(again.message, "Customer is already a member");
  // The counter stays at 1, so the refused attempt took no number.
  EXPECT_EQ(Counter(), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM memberships"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM membership_tier_history"), 1);

  // Registration wrote the next two numbers with its user ids: both are skipped.
  AddMembership(AddCustomer("R2"), "MBR-" + ThisMonth() + "-000002", "bronze");
  AddMembership(AddCustomer("R3"), "MBR-" + ThisMonth() + "-000003", "bronze");
  Answer skipped = Call("POST", "/api/v1/memberships",
                        R"({"customer_id": )" + std::to_string(AddCustomer("C2")) +
                            R"(, "tier": "platinum", "joined_date": "2024-02-29"})");
  ASSERT_EQ(skipped.status, 201) << skipped.raw;
  // The counter stands at 1. Its next values 2 and 3 collide with the rows just inserted, so
  // enrolment has to go on to 4 instead of failing on a duplicate.
  EXPECT_EQ(skipped.Data().at("member_number").as_string(), "MBR-" + ThisMonth() + "-000004");
  EXPECT_EQ(skipped.Data().at("joined_date").as_string(), "2024-02-29");
  EXPECT_TRUE(skipped.Data().at("notes").is_null());
  // The skipped values stay consumed: the counter ends on the number handed out, so the next
  // enrolment does not try 2 and 3 again.
  EXPECT_EQ(Counter(), 4);
}

// Six clients race to enrol the same customer. One must win, and the others must get the ordinary
// conflict answer, not a raw database error.
TEST_F(MembershipRoutes, ParallelEnrolmentsOfOneCustomer) {
  const std::string body =
      R"({"customer_id": )" + std::to_string(AddCustomer("C1")) + R"(, "tier": "bronze"})";
  // Atomic because all client threads increment them. An answer of any other kind raises neither,
  // so 1 and 5 together account for all six calls.
  std::atomic<int> created{0}, conflicts{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      Answer a = Call("POST", "/api/v1/memberships", body);
      if (a.status == 201) ++created;
      if (a.status == 409 && a.message == "Customer is already a member") ++conflicts;
    });
  }
  // The threads use body and the counters by reference, so they must finish before the totals are
  // read and before the locals go away.
  for (auto& t : clients) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(conflicts, 5);
  // Losing the race must not consume a number.
  EXPECT_EQ(Counter(), 1);
}

// The cases run in order on one membership, so each row's expected state builds on the rows before
// it. Reordering them changes what the later ones should find.
TEST_F(MembershipRoutes, UpdateTierReasonAndNotes) {
  const int64_t id = AddMembership(AddCustomer("C1"), "MBR-1", "bronze");
  pool_->Exec("UPDATE memberships SET notes = 'keep me' WHERE id = $1", id);
  const std::string path = "/api/v1/memberships/" + std::to_string(id);
  struct Case {
    const char* body;
    int status;
    const char* message;
    const char* tier;
    std::optional<std::string> notes;  // after the update
    bool active;
  };
  // An omitted or null field keeps the stored value, while an empty notes string clears the text
  // and false switches the flag. A reason is demanded just when the tier differs, and a blank one
  // does not count. Refused rows repeat the previous state, since nothing of them may be stored.
  const Case cases[] = {
      {R"({"tier": "bronze"})", 200, "", "bronze", "keep me", true},
      {R"({"tier": "bronze", "notes": null, "is_active": null})", 200, "", "bronze", "keep me",
       true},
      {R"({"tier": "bronze", "notes": "", "is_active": false})", 200, "", "bronze", "", false},
      {R"({"tier": "gold", "reason": " \t "})", 422, "reason is required when the tier changes",
       "bronze", "", false},
      {R"({"tier": "silver", "reason": "x"})", 422, "tier must be bronze, gold or platinum",
       "bronze", "", false},
      {R"({"tier": "gold", "reason": "  promo  ", "notes": "vip"})", 200, "", "gold", "vip",
       false},
      {R"({"tier": "gold", "reason": "ignored", "is_active": true})", 200, "", "gold", "vip",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("PUT", path, c.body);
    ASSERT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
    // The state is read back through the service rather than taken from the answer, so refused
    // updates are checked against what is stored too.
    const View v = service_->Get(id);
    EXPECT_EQ(v.tier, c.tier);
    EXPECT_EQ(v.notes, c.notes);
    EXPECT_EQ(v.is_active, c.active);
  }
  // Only the one tier change left a row, with the trimmed reason and the actor.
  const auto history = service_->TierHistory(id);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].from_tier, "bronze");
  EXPECT_EQ(history[0].reason, "promo");
  EXPECT_EQ(history[0].changed_by, admin_id_);
  // The body is valid here, so the 404 can come only from the unknown id.
  EXPECT_EQ(Call("PUT", "/api/v1/memberships/999", R"({"tier": "gold", "reason": "x"})").status,
            404);
}

// Each full 10000 spent earns one point, and the tier is then set from the new balance, whatever
// it was before. For example 990 points plus 100000 gives 990 + 10 = 1000, which reaches gold.
TEST_F(MembershipRoutes, AccrualCreditsPointsAndMovesTheTier) {
  struct Case {
    const char* name;
    const char* tier;
    int64_t points;
    const char* amount;
    int64_t points_after;
    const char* tier_after;
    bool history;
  };
  // The tier can also fall: platinum with 20 points plus 50000 ends at 25 points and bronze. An
  // amount of 0 still recomputes the tier, and a history row appears only when the tier really
  // differs, so gold at 1200 + 2 = 1202 writes none.
  const Case cases[] = {
      {"below one point", "bronze", 0, "9999.99", 0, "bronze", false},
      {"to gold", "bronze", 990, "100000", 1000, "gold", true},
      {"to platinum", "gold", 4999, "10000", 5000, "platinum", true},
      {"hand-set tier goes down", "platinum", 20, "50000", 25, "bronze", true},
      {"nothing earned resets a hand-set tier", "gold", 0, "0", 0, "bronze", true},
      {"silver is replaced", "silver", 1500, "0", 1500, "gold", true},
      {"matching tier, no row", "gold", 1200, "25000", 1202, "gold", false},
      {"fraction", "bronze", 0, "1250000.50", 125, "bronze", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own customer and member number, so balances and history do not mix
    // between cases.
    const std::string k = std::to_string(++n);
    const int64_t id = AddMembership(AddCustomer("A" + k), "MBR-A" + k, c.tier, c.points);
    const View v = service_->AccruePoints(id, Decimal::Parse(c.amount));
    EXPECT_EQ(v.points, c.points_after);
    EXPECT_EQ(v.tier, c.tier_after);
    const auto history = service_->TierHistory(id);
    ASSERT_EQ(history.size(), c.history ? 1u : 0u);
    if (c.history) {
      EXPECT_EQ(history[0].from_tier, c.tier);
      EXPECT_EQ(history[0].to_tier, c.tier_after);
      EXPECT_EQ(history[0].reason, "auto-promote by points");
      // An automatic change names no user, unlike an update by hand, which records the actor.
      EXPECT_EQ(history[0].changed_by, std::nullopt);
    }
  }
}

TEST_F(MembershipRoutes, AccrualRefusalsWriteNothing) {
  // The accrue route sits behind the idempotency guard, so tests that call it are skipped when no
  // Redis is configured. Those that call the service directly still run.
  if (!redis_) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  const int64_t id = AddMembership(AddCustomer("C1"), "MBR-1", "gold", 1200, false);
  // One point short of the largest int64. The 20000 sent below earns 2, so the sum would pass the
  // limit by one and must be refused, not wrapped.
  const int64_t full = AddMembership(AddCustomer("C2"), "MBR-2", "platinum",
                                     std::numeric_limits<int64_t>::max() - 1);
  const std::string path = "/api/v1/memberships/" + std::to_string(id) + "/accrue";
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {path, R"({"amount_spent": -1})", 400, "amount_spent must be >= 0"},
      {path, R"({"amount_spent": "100000"})", 400, "Field \"amount_spent\" has the wrong type."},
      {path, "[1]", 400, "Request body is not in the expected format."},
      {"/api/v1/memberships/abc/accrue", R"({"amount_spent": 1})", 404, "Not found"},
      {"/api/v1/memberships/" + std::to_string(full) + "/accrue", R"({"amount_spent": 20000})",
       400, "amount_spent earns more points than a balance holds"},
      {path, R"({"amount_spent": 1e300})", 400,
       "amount_spent earns more points than a balance holds"},
  };
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each call carries a fresh key, so no case can be answered with the stored reply of an
    // earlier one.
    Answer a = Call("POST", c.path, c.body, "", testdb::UniquePrefix() + std::to_string(++key));
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }
  // The overflowing accrual must leave the balance exactly as it was.
  EXPECT_EQ(service_->Get(full).points, std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(Count("SELECT count(*) FROM membership_tier_history"), 0);

  // An empty object credits nothing but still settles the tier; an inactive
  // membership accrues like any other.
  Answer empty = Call("POST", path, "{}", "", testdb::UniquePrefix() + "empty");
  ASSERT_EQ(empty.status, 200) << empty.raw;
  // The missing amount decodes to 0, so the balance stays at 1200, and gold already fits it.
  EXPECT_EQ(empty.Data().at("points").as_int64(), 1200);
  Answer credited = Call("POST", path, R"({"amount_spent": 30000.5})", "",
                         testdb::UniquePrefix() + "credit");
  ASSERT_EQ(credited.status, 200) << credited.raw;
  // 30000.5 holds three full ten thousands, so 1200 becomes 1203 and the remainder earns nothing.
  EXPECT_EQ(credited.Data().at("points").as_int64(), 1203);
  EXPECT_FALSE(credited.Data().at("is_active").as_bool());
}

// The reader lacks the manage code, so the answer shows which check ran first: 422 without a key
// means the guard came before the permission, and 403 follows once a key is given.
TEST_F(MembershipRoutes, AccrueGuardRunsBeforeThePermission) {
  if (!redis_) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  const int64_t id = AddMembership(AddCustomer("C1"), "MBR-1", "bronze");
  const std::string path = "/api/v1/memberships/" + std::to_string(id) + "/accrue";
  const std::string reader = Bearer(
      AddUser("reader@example.com", "warehouse", R"({"masterdata.memberships.lookup": true})"));
  const std::string manager = Bearer(
      AddUser("manager@example.com", "warehouse", R"({"masterdata.memberships.manage": true})"));
  const std::string body = R"({"amount_spent": 20000})";

  Answer no_key = Call("POST", path, body, reader);
  EXPECT_EQ(no_key.status, 422);
  EXPECT_EQ(no_key.message, "Idempotency-Key header is required");
  Answer refused = Call("POST", path, body, reader, testdb::UniquePrefix() + "r");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.message, "Forbidden");

  const std::string key = testdb::UniquePrefix() + "m";
  Answer first = Call("POST", path, body, manager, key);
  ASSERT_EQ(first.status, 200) << first.raw;
  Answer replay = Call("POST", path, body, manager, key);
  EXPECT_EQ(replay.status, 200);
  // The repeated request must return the first answer byte for byte.
  EXPECT_EQ(replay.raw, first.raw);
  // 20000 earns 2 points. A balance of 4 would mean that the replay had been credited again.
  EXPECT_EQ(service_->Get(id).points, 2);
}

// Ten parallel accruals of one point each start from 995 and must end at 1005. Working from a
// stale balance would lose points, or record the crossing of 1000 more than once.
TEST_F(MembershipRoutes, ConcurrentAccrualsAddUp) {
  const int64_t id = AddMembership(AddCustomer("C1"), "MBR-1", "bronze", 995);
  std::vector<std::thread> clients;
  for (int i = 0; i < 10; ++i) {
    // Calls the service directly, so the race is between the balance updates themselves and needs
    // neither idempotency keys nor Redis.
    clients.emplace_back([&] { service_->AccruePoints(id, Decimal::FromInt(10000)); });
  }
  for (auto& t : clients) t.join();
  const View v = service_->Get(id);
  EXPECT_EQ(v.points, 1005);
  EXPECT_EQ(v.tier, "gold");
  // One crossing, so one row, naming the tier it really replaced.
  const auto history = service_->TierHistory(id);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].from_tier, "bronze");
}

}  // namespace
}  // namespace membership

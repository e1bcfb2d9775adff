// The tier catalogue through its routes: codes, checks in their order, the
// configuration history, and the answers of missing tiers.

#include "internal/membership/fixture_pgtest.hpp"
#include "tests/support/textmatch.hpp"

namespace membership {
namespace {

// Adds two whole-table counts to the route fixture. A test takes the tier count before its refused
// requests and compares it afterwards, so a row left by a refused creation is noticed whatever its
// code.
class TierRoutes : public MembershipRoutes {
 protected:
  // Seeded tiers bring no history rows, so tests that send nothing but refused requests can
  // compare this with 0 instead of taking a count first.
  int64_t HistoryRows() { return Count("SELECT count(*) FROM membership_tier_config_history"); }
  int64_t Tiers() { return Count("SELECT count(*) FROM membership_tiers"); }
};

// A code is made from the name when the request has none: " Gold Plus!" gives tier_gold_plus_ and
// a number. The number differs between runs, so the expected codes are patterns and not fixed
// words.
TEST_F(TierRoutes, CreatedCodesComeFromTheNameUnlessOneIsSent) {
  struct Case {
    std::string body;
    std::string code;  // a pattern
  };
  // The É of the third-party-style name is dropped rather than turned into E, which leaves
  // "meraude". A name without usable letters, or no name at all, falls back to the word "tier",
  // hence tier_tier_. A code of blanks counts as not sent, while " vip " has a letter and is
  // stored exactly as it came.
  const Case cases[] = {
      {R"({"name": " Gold Plus!", "discount_type": "percentage", "discount_value": 4})",
       "tier_gold_plus_(0|[1-9][0-9]{0,4})"},
      {R"({"name": "\u00c9meraude", "discount_type": "fixed"})", "tier_meraude_[0-9]{1,5}"},
      {R"({"name": "!!!", "discount_type": "fixed"})", "tier_tier_[0-9]{1,5}"},
      {R"({"code": "  ", "discount_type": "fixed"})", "tier_tier_[0-9]{1,5}"},
      {R"({"code": " vip ", "name": "VIP", "discount_type": "fixed"})", " vip "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("POST", "/api/v1/memberships/tiers", c.body);
    ASSERT_EQ(a.status, 201) << a.raw;
    const std::string code(a.Data().at("code").as_string());
    EXPECT_TRUE(textmatch::FullMatch(code, c.code)) << code;
    // None of the bodies sends is_active, min_orders or min_spend, so these are the creation
    // defaults: a new tier stays inactive until it is switched on, and asks for no orders and no
    // spending.
    EXPECT_FALSE(a.Data().at("is_active").as_bool());
    EXPECT_EQ(a.Data().at("min_orders").as_int64(), 0);
    EXPECT_EQ(a.Data().at("min_spend").as_string(), "0");
  }
  // The sent code keeps its blanks: the bare word is another code.
  EXPECT_THROW(repo_->GetTierByCode(nullptr, "vip"), errors::Error);
  EXPECT_EQ(repo_->GetTierByCode(nullptr, " vip ").name, "VIP");

  // One history row per creation, with the caller and no from-values.
  const int64_t id = repo_->GetTierByCode(nullptr, " vip ").id;
  Answer h = Call("GET", "/api/v1/memberships/tiers/" + std::to_string(id) + "/config-history");
  ASSERT_EQ(h.status, 200) << h.raw;
  ASSERT_EQ(h.Data().as_array().size(), 1u);
  const auto& row = h.Data().as_array()[0];
  // A creation has no earlier configuration, so the from-fields are null and not zero. That keeps
  // it apart from a change whose old value really was 0.
  for (const char* from : {"from_discount_type", "from_discount_value", "from_min_orders",
                           "from_min_spend"}) {
    EXPECT_TRUE(row.at(from).is_null()) << from;
  }
  EXPECT_EQ(row.at("to_discount_type").as_string(), "fixed");
  EXPECT_EQ(row.at("to_min_orders").as_int64(), 0);
  EXPECT_EQ(row.at("reason").as_string(), "tier created");
  EXPECT_EQ(row.at("changed_by").as_int64(), admin_id_);
}

// Refused bodies must leave both tables as they were, and a body with several mistakes must report
// the one that is checked first. The second half tries the limit and the rounding of discount
// values, and there some creations succeed.
TEST_F(TierRoutes, CreationChecksRunInOrderAndWriteNothing) {
  const int64_t tiers = Tiers();
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // The bodies with several mistakes fix the order: discount_type, then discount_value, then
  // min_orders. The first two answer 422, the minimums 400. The code "gold" is already seeded, so
  // it meets the unique rule. 1000000000000 is a valid fixed discount by the checks but too large
  // to store, and 3000000000 is above the int32 maximum of 2147483647, so it is refused as a wrong
  // type.
  const Case cases[] = {
      {R"({"name": "X", "discount_type": "Percentage"})", 422,
       "discount_type must be percentage or fixed"},
      {R"({"name": "X"})", 422, "discount_type must be percentage or fixed"},
      {R"({"discount_type": "fixed", "discount_value": -1})", 422, "discount_value must be >= 0"},
      {R"({"discount_type": "fixed", "min_orders": -1})", 400, "min_orders must be >= 0"},
      {R"({"discount_type": "fixed", "min_spend": "-0.01"})", 400, "min_spend must be >= 0"},
      {R"({"discount_type": "bogus", "min_orders": -1, "discount_value": -5})", 422,
       "discount_type must be percentage or fixed"},
      {R"({"discount_type": "fixed", "discount_value": -1, "min_orders": -1})", 422,
       "discount_value must be >= 0"},
      {R"({"code": "gold", "discount_type": "percentage"})", 400,
       "A record with this value already exists."},
      {R"({"discount_type": "fixed", "discount_value": "1000000000000"})", 400,
       "One of the submitted numbers is out of range."},
      {R"({"discount_type": "fixed", "min_orders": 3000000000})", 400,
       "Field \"min_orders\" has the wrong type."},
      {"{,}", 400, "Request body is not valid JSON."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("POST", "/api/v1/memberships/tiers", c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }
  // Both counts are read before the next cases, because two of those create tiers and would add
  // rows to each table.
  EXPECT_EQ(Tiers(), tiers);
  EXPECT_EQ(HistoryRows(), 0);

  // No upper bound on a percentage; a third decimal place is rounded by the column.
  // Past a whole discount pricing would give members a negative price; a
  // fixed discount has no such bound.
  const struct {
    const char* body;
    int status;
    const char* message;
  } bounds[] = {
      {R"({"discount_type": "percentage", "discount_value": 150})", 422,
       "discount_value must be <= 100"},
      {R"({"discount_type": "percentage", "discount_value": "100.005"})", 422,
       "discount_value must be <= 100"},
      {R"({"discount_type": "percentage", "discount_value": "100.004"})", 201, ""},
      {R"({"discount_type": "fixed", "discount_value": 150})", 201, ""},
  };
  // The limit acts on the value rounded to two places: 100.005 becomes 100.01 and is refused,
  // while 100.004 becomes 100.00 and passes. The fixed discount of 150 passes because the limit
  // belongs to percentages.
  for (const auto& b : bounds) {
    Answer a = Call("POST", "/api/v1/memberships/tiers", b.body);
    EXPECT_EQ(a.status, b.status) << b.body << a.raw;
    if (b.status == 422) {
      EXPECT_EQ(a.message, b.message) << b.body;
    }
  }
  // Halves round up at the second place: 2.345 is answered as 2.35 and 10.005 as 10.01. One amount
  // is sent as a JSON number and the other as a string, and both forms are accepted. The answer
  // already carries the rounded values.
  Answer rounded = Call("POST", "/api/v1/memberships/tiers",
                        R"({"discount_type": "percentage", "discount_value": 2.345,
                            "min_spend": "10.005", "is_active": true})");
  ASSERT_EQ(rounded.status, 201) << rounded.raw;
  EXPECT_EQ(rounded.Data().at("discount_value").as_string(), "2.35");
  EXPECT_EQ(rounded.Data().at("min_spend").as_string(), "10.01");
  EXPECT_TRUE(rounded.Data().at("is_active").as_bool());
}

TEST_F(TierRoutes, UpdatesAppendHistoryAndKeepTheCode) {
  const int64_t gold = repo_->GetTierByCode(nullptr, "gold").id;
  const std::string path = "/api/v1/memberships/tiers/" + std::to_string(gold);
  // A seeded tier starts without history.
  Answer none = Call("GET", path + "/config-history");
  ASSERT_EQ(none.status, 200) << none.raw;
  // The ten characters compared are the start of the raw body up to the closing bracket, so the
  // test tells an empty array from null.
  EXPECT_EQ(none.raw.substr(0, 10), R"({"data":[])");

  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // The cases run in order on the same tier, so each accepted body builds on the one before.
  // Absent fields keep their values, and {} is accepted. A sent code is ignored, an empty name is
  // stored, and a null min_orders counts as not sent.
  const Case cases[] = {
      {"{}", 200, ""},
      {R"({"code": "golden", "name": "", "is_active": false})", 200, ""},
      {R"({"discount_type": "fixed", "discount_value": 7.5, "min_orders": null})", 200, ""},
      {R"({"min_spend": -1})", 400, "min_spend must be >= 0"},
      {R"({"discount_type": "Fixed"})", 422, "discount_type must be percentage or fixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("PUT", path, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }
  // This is the sum of the three accepted updates. min_orders is still the seeded 15, and the two
  // refused bodies have left no trace.
  const TierConfig after = repo_->GetTier(nullptr, gold);
  EXPECT_EQ(after.code, "gold");
  EXPECT_EQ(after.name, "");
  EXPECT_FALSE(after.is_active);
  EXPECT_EQ(after.discount_type, "fixed");
  EXPECT_EQ(after.discount_value, decimal::Decimal::Parse("7.5"));
  EXPECT_EQ(after.min_orders, 15);

  // Three successful updates, newest first; the first two changed no value
  // that the history keeps.
  const auto history = service_->TierConfigHistory(gold);
  ASSERT_EQ(history.size(), 3u);
  // Index 2 is the {} update and index 1 the one that changed name and is_active. Neither field is
  // part of the history, so from and to agree, yet each accepted update still appends its row.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(history[i].from_discount_type, history[i].to_discount_type);
    EXPECT_EQ(history[i].from_discount_value, history[i].to_discount_value);
    EXPECT_EQ(history[i].from_min_orders, history[i].to_min_orders);
    EXPECT_EQ(history[i].from_min_spend, history[i].to_min_spend);
    EXPECT_EQ(history[i].reason, "tier config updated");
  }
  // Index 0 is the third update, from 5 percent to a fixed 7.5. Its from-values are those the tier
  // had just before that update.
  EXPECT_EQ(history[0].from_discount_type, "percentage");
  EXPECT_EQ(history[0].to_discount_type, "fixed");
  EXPECT_EQ(history[0].from_discount_value, decimal::Decimal::FromInt(5));
  EXPECT_EQ(history[0].changed_by, admin_id_);

  // An inactive tier is still listed, in id order.
  Answer list = Call("GET", "/api/v1/memberships/tiers");
  ASSERT_EQ(list.status, 200) << list.raw;
  std::vector<std::string> codes;
  for (const auto& t : list.Data().as_array()) codes.emplace_back(t.at("code").as_string());
  EXPECT_EQ(codes, (std::vector<std::string>{"bronze", "gold", "platinum", "silver"}));
}

TEST_F(TierRoutes, MissingTiers) {
  // This user holds a single permission and appears in the last two calls. The table of cases runs
  // without this token, so its 404 answers do not come from missing rights.
  const std::string reader =
      Bearer(AddUser("reader@example.com", "buyer", R"({"masterdata.memberships.read": true})"));
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* message;
  };
  // An id that is not a number, a zero and an unknown number give the same 404. For PUT the order
  // shows in the pairs: a broken body gives 400 even for tier 999, but a bogus discount_type there
  // gives 404, because the tier is looked up before the fields are checked.
  const Case cases[] = {
      {"GET", "/api/v1/memberships/tiers/abc", "", 404, "Membership tier not found"},
      {"GET", "/api/v1/memberships/tiers/0", "", 404, "Membership tier not found"},
      {"GET", "/api/v1/memberships/tiers/999", "", 404, "Membership tier not found"},
      {"GET", "/api/v1/memberships/tiers/0/config-history", "", 404, "Membership tier not found"},
      // The tier is read before the sent fields are tested, after the body is.
      {"PUT", "/api/v1/memberships/tiers/999", R"({"discount_type": "bogus"})", 404,
       "Membership tier not found"},
      {"PUT", "/api/v1/memberships/tiers/999", "{,}", 400, "Request body is not valid JSON."},
      {"PUT", "/api/v1/memberships/tiers/abc", "{}", 404, "Membership tier not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Answer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }
  // The catalogue is readable with the read code alone; changing it is not.
  EXPECT_EQ(Call("GET", "/api/v1/memberships/tiers/1", "", reader).status, 200);
  // The body would be accepted from a user with the right to change tiers, so the 403 can come
  // from the permission alone.
  Answer refused = Call("POST", "/api/v1/memberships/tiers", R"({"discount_type": "fixed"})",
                        reader);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(HistoryRows(), 0);
}

}  // namespace
}  // namespace membership

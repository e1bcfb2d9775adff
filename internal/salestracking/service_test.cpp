// The visit rules over an in-memory store: who may schedule which visit,
// which visits can be worked by whom, and the readers of stored and sent
// texts.
#include "internal/salestracking/service.hpp"

#include <gtest/gtest.h>

#include <map>

namespace salestracking {
namespace {

// Checks visit scheduling, check-in, check-out and the text readers without a database. A Fixture
// joins a Service to a MemoryStore, and both hold the same store, so a test can seed `visits`
// before a call and inspect `created` and `updates` after it. KindOf turns the outcome of a call
// into a pointer to an error kind, which the case tables compare with the expected one. Methods
// that take no part in these rules return empty results. Each table case builds its own Fixture,
// so no state passes from one case to the next.
class MemoryStore : public Store {
 public:
  ActivityIDs CreateActivity(const std::optional<VisitParams>&, ActivityParams) override {
    return {};
  }
  int64_t CreateRoute(const RouteParams&) override { return 1; }
  int64_t CreateVisit(const VisitParams& p) override {
    // Recorded before the id is made: the size is already 1 for the first visit, which gets id
    // 101. The row below leaves out the date and notes, so tests read those from `created`.
    created.push_back(p);
    VisitRow r;
    r.id = 100 + static_cast<int64_t>(created.size());
    r.sales_id = p.sales_id;
    r.customer_id = p.customer_id;
    r.status = p.status;
    r.visit_type = p.visit_type;
    r.scheduled_by = p.scheduled_by;
    visits[r.id] = r;
    return r.id;
  }
  bool CustomerExists(int64_t id) override { return id == kCustomer; }
  void InsertLocations(const std::vector<LocationParams>&) override {}
  std::vector<LocationRow> LatestLocations() override { return {}; }
  Rows<ActivityRow> ListActivities(const Filter&, std::optional<int64_t>) override { return {}; }
  Rows<CustomerLocation> ListCustomerLocations(const std::string&, const std::string&, int64_t,
                                               int64_t) override {
    return {};
  }
  Rows<RouteRow> ListRoutes(const Filter&, std::optional<int64_t>) override { return {}; }
  std::vector<SalesEmployeeRef> ListSalesEmployees() override { return {}; }
  Rows<VisitRow> ListVisits(const Filter&, std::optional<int64_t>) override { return {}; }
  int64_t UpdateVisit(const VisitUpdate& u) override {
    // Kept even when the update is then refused, so `updates` counts attempts, not changes.
    updates.push_back(u);
    // Acts as if another request had changed the visit after the service read it: zero rows match.
    if (lose_race) return 0;
    auto it = visits.find(u.id);
    // The status must still be the one the caller read, which makes this a compare-and-set. The
    // sales person is not compared here; tests check it through `updates`.
    if (it == visits.end() || it->second.status != u.expected_status) return 0;
    it->second.status = u.status;
    return 1;
  }
  std::optional<VisitRow> VisitByID(int64_t id) override {
    auto it = visits.find(id);
    if (it == visits.end()) return std::nullopt;
    return it->second;
  }

  static constexpr int64_t kCustomer = 5;
  std::vector<VisitParams> created;
  std::vector<VisitUpdate> updates;
  std::map<int64_t, VisitRow> visits;
  bool lose_race = false;
};

// Users 1 and 2 are employees 11 and 12; user 3 has no employee record.
int64_t Lookup(int64_t user) {
  if (user == 1) return 11;
  if (user == 2) return 12;
  // A plain text error, not one of the service's kinds. The cases for user 3 expect
  // ErrEmployeeRequired where a record is needed, and success where it is not.
  throw errors::Text("no such employee");
}

// `store` must stay declared before `svc`: members are initialised in declaration order, and `svc`
// is built from it.
struct Fixture {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  Service svc{store, timeutil::BusinessClock(timeutil::LocateOrUTC("Asia/Jakarta")), Lookup};
};

// Null means that `f` threw nothing. An error outside the list also returns null, but marks the
// test failed first, so it cannot pass for success. The result points at the kind itself, so
// comparing addresses is enough.
const errors::Kind* KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Error& e) {
    for (const errors::Kind* k : {&ErrEmployeeRequired, &ErrCannotSchedule, &ErrCustomerRequired,
                                  &ErrVisitType, &ErrNotCheckable, &ErrNotYours, &ErrNotFound,
                                  &ErrPurposeRequired, &ErrVisitDateRequired}) {
      if (errors::Is(e, *k)) return k;
    }
    ADD_FAILURE() << "unexpected error: " << e.what();
  }
  return nullptr;
}

TEST(CreateVisit, RightsByTypeAndWhoseVisit) {
  struct Case {
    const char* name;
    int64_t user;
    std::optional<int64_t> sales_id;
    const char* type;
    bool billing, routine;
    const errors::Kind* err;
    // Refused cases leave this and the next field at their defaults, since nothing is stored to
    // compare them with.
    int64_t stored_sales = 0;
    std::optional<int64_t> scheduled_by = std::nullopt;
  };
  // One's own routine visit needs no right, one's own billing visit needs the billing right, and
  // another's visit needs the right of its type. `scheduled_by` holds the caller's employee id,
  // not the user id: user 1 scheduling for 12 stores sales 12, scheduled by 11. It stays empty
  // when the caller has no record.
  const Case cases[] = {
      {"own routine", 1, std::nullopt, "routine", false, false, nullptr, 11, 11},
      {"own routine by sales_id 0", 1, 0, "", false, false, nullptr, 11, 11},
      {"own routine naming oneself", 1, 11, "routine", false, false, nullptr, 11, 11},
      {"own routine, no record", 3, std::nullopt, "routine", true, true, &ErrEmployeeRequired},
      {"own billing, no record: the record first", 3, std::nullopt, "billing", false, false,
       &ErrEmployeeRequired},
      {"own billing without the right", 1, std::nullopt, "billing", false, true,
       &ErrCannotSchedule},
      {"own billing with the right", 1, std::nullopt, "billing", true, false, nullptr, 11, 11},
      {"another's routine without rights", 1, 12, "routine", false, false, &ErrCannotSchedule},
      {"another's routine, billing right only", 1, 12, "routine", true, false,
       &ErrCannotSchedule},
      {"another's routine with the right", 1, 12, "routine", false, true, nullptr, 12, 11},
      {"another's billing, routine right only", 1, 12, "billing", false, true,
       &ErrCannotSchedule},
      {"another's billing without a record", 3, 12, "billing", true, false, nullptr, 12,
       std::nullopt},
      {"Billing in capitals", 1, std::nullopt, "Billing", true, true, &ErrVisitType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    VisitInput in{c.sales_id, MemoryStore::kCustomer, "2026-03-10", c.type, "Kunjungan", ""};
    const errors::Kind* got = KindOf([&] { f.svc.CreateVisit(c.user, c.billing, c.routine, in); });
    EXPECT_EQ(got, c.err);
    if (c.err) {
      // A refusal must come before anything is written.
      EXPECT_TRUE(f.store->created.empty());
      continue;
    }
    // Stops the test here when nothing was stored, as the lines below index the first element.
    ASSERT_EQ(f.store->created.size(), 1u);
    EXPECT_EQ(f.store->created[0].sales_id, c.stored_sales);
    EXPECT_EQ(f.store->created[0].scheduled_by, c.scheduled_by);
    EXPECT_EQ(f.store->created[0].status, "planned");
  }
}

TEST(CreateVisit, InputChecksInOrder) {
  struct Case {
    const char* name;
    VisitInput in;
    const errors::Kind* err;
  };
  const Case cases[] = {
      {"no customer", {std::nullopt, 0, "2026-03-10", "", "x", ""}, &ErrCustomerRequired},
      {"unknown or deleted customer", {std::nullopt, 9, "2026-03-10", "", "x", ""},
       &ErrCustomerRequired},
      {"no date", {std::nullopt, MemoryStore::kCustomer, "", "", "x", ""}, &ErrVisitDateRequired},
      {"no purpose", {std::nullopt, MemoryStore::kCustomer, "2026-03-10", "", "", ""},
       &ErrPurposeRequired},
      {"blank purpose is a purpose", {std::nullopt, MemoryStore::kCustomer, "2026-03-10", "", "  ", ""},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // User 1 has a record and is given both rights, so a refusal can come from the input alone.
    EXPECT_EQ(KindOf([&] { f.svc.CreateVisit(1, true, true, c.in); }), c.err);
  }
  // A day-first date is no date, without an error.
  Fixture f;
  // Unlike the empty date above, which is refused, this text passes the required check and is
  // stored without a date.
  f.svc.CreateVisit(1, false, false,
                    {std::nullopt, MemoryStore::kCustomer, "10-03-2026", "", "x", "catatan"});
  EXPECT_FALSE(f.store->created.at(0).visit_date.has_value());
  EXPECT_EQ(f.store->created.at(0).notes, "catatan");
}

TEST(WorkVisit, StatusOwnerAndOverride) {
  struct Case {
    const char* name;
    const char* status;
    // Separate from the status, so that a visit in progress without a check-in time can be set up.
    bool checked_in;
    bool checkout;
    int64_t user;
    bool supervisor;
    const errors::Kind* err;
  };
  // With the override, user 3 may work a visit of employee 11 despite having no record; without
  // it, the missing record is the error, not the ownership.
  const Case cases[] = {
      {"check in planned", "planned", false, false, 1, false, nullptr},
      {"check in in progress", "in_progress", true, false, 1, false, &ErrNotCheckable},
      {"check in completed", "completed", true, false, 1, false, &ErrNotCheckable},
      {"check out planned", "planned", false, true, 1, false, &ErrNotCheckable},
      {"check out in progress", "in_progress", true, true, 1, false, nullptr},
      {"check out without a check-in time", "in_progress", false, true, 1, false,
       &ErrNotCheckable},
      {"another's visit", "planned", false, false, 2, false, &ErrNotYours},
      {"no record, no override", "planned", false, false, 3, false, &ErrEmployeeRequired},
      {"no record, override", "planned", false, false, 3, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    VisitRow r;
    r.id = 7;
    r.sales_id = 11;
    r.status = c.status;
    r.visit_type = "routine";
    r.notes = "rencana";
    // A fixed instant, so the case does not depend on when the test runs.
    if (c.checked_in) r.check_in_time = timeutil::TimePoint{} + std::chrono::hours(500000);
    // Seeded directly, because a visit made through CreateVisit starts as planned.
    f.store->visits[7] = r;
    GeoInput in{-6.2, 106.8, "", "ok", "https://img/x.jpg"};
    SalesVisit got;
    const errors::Kind* err = KindOf([&] {
      got = c.checkout ? f.svc.Checkout(c.user, 7, in, c.supervisor)
                       : f.svc.Checkin(c.user, 7, in, c.supervisor);
    });
    EXPECT_EQ(err, c.err);
    // `got` is assigned only when the call returns, so after an error it holds nothing to check.
    if (err) continue;
    EXPECT_EQ(got.sales_id, 11);
    EXPECT_EQ(got.notes, "rencana");  // empty notes keep the planned ones
    EXPECT_EQ(got.result, "ok");
    EXPECT_EQ(c.checkout ? got.photo_check_out : got.photo_check_in, "https://img/x.jpg");
    ASSERT_EQ(f.store->updates.size(), 1u);
    // The update names the visit's owner, 11, even when user 3 works it by override.
    EXPECT_EQ(f.store->updates[0].sales_id, 11);
  }
  // The store is empty, and the override is on so that ownership cannot be the reason for the
  // refusal.
  EXPECT_EQ(KindOf([] { Fixture().svc.Checkin(1, 404, {}, true); }), &ErrNotFound);
}

TEST(WorkVisit, LosingTheRaceIsNotCheckable) {
  Fixture f;
  VisitRow r;
  r.id = 7;
  r.sales_id = 11;
  r.status = "planned";
  f.store->visits[7] = r;
  // The row reads as planned and belongs to the caller, so the refusal comes from the update that
  // changes zero rows.
  f.store->lose_race = true;
  EXPECT_EQ(KindOf([&] { f.svc.Checkin(1, 7, {}); }), &ErrNotCheckable);
}

TEST(Readers, RFC3339AndStoredPlans) {
  EXPECT_TRUE(ParseRFC3339("2026-03-10T08:00:00Z"));
  // 15:00 at +07:00 is 08:00 UTC, so both texts give the same instant.
  EXPECT_EQ(ParseRFC3339("2026-03-10T15:00:00+07:00"), ParseRFC3339("2026-03-10T08:00:00Z"));
  EXPECT_TRUE(ParseRFC3339("2026-03-10T08:00:00.25Z"));
  // Date alone, a space for the T, a missing zone and trailing text are each refused.
  for (const char* bad : {"", "now", "yesterday", "2026-03-10", "2026-03-10 08:00:00",
                          "2026-03-10T08:00:00", "2026-03-10T08:00:00Zjunk"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  // No plan, an object in place of the array, and a customer id of the wrong type all read as an
  // empty plan without throwing.
  EXPECT_TRUE(ReadPlannedCustomers(std::nullopt).empty());
  EXPECT_TRUE(ReadPlannedCustomers(std::string(R"({"customer_id":1})")).empty());
  EXPECT_TRUE(ReadPlannedCustomers(std::string(R"([{"customer_id":"x"}])")).empty());
  auto plan = ReadPlannedCustomers(
      std::string(R"([{"customer_id":4,"order":2,"estimated_time":"09:30"},{"customer_id":5}])"));
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].estimated_time, "09:30");
  // A missing `order` reads as 0. The entry with order 2 still comes first, so the plan keeps the
  // array's sequence and is not sorted by `order`.
  EXPECT_EQ(plan[1].order, 0);
}

}  // namespace
}  // namespace salestracking

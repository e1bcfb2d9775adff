// The service's own rules, over a recording store: what reaches the store,
// and what is refused before anything does.
#include "internal/requisitions/service.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace requisitions {
namespace {

using namespace std::chrono_literals;

// Stands in for the database: it keeps the arguments of the latest list call, counts writes and
// hands back empty values. A later list call overwrites the recorded arguments, so a test must
// check them before it lists again.
class RecordingStore : public Store {
public:
  Requisition CreateRequisition(database::DBTX &, const std::string &, int64_t,
                                std::optional<int64_t>, int64_t) override {
    ++writes;
    return {};
  }
  void CreateRequisitionItem(database::DBTX &, int64_t, int64_t,
                             const Decimal &,
                             const std::optional<std::string> &) override {
    ++writes;
  }
  std::vector<ListRow> ListRequisitions(int64_t limit, int64_t offset,
                                        const ListFilter &f,
                                        const ListOrder &order) override {
    last_limit = limit;
    last_offset = offset;
    last_filter = f;
    last_order = order;
    return {};
  }
  int64_t CountRequisitions(const ListFilter &) override { return 0; }
  Requisition RequisitionByID(int64_t) override { return {}; }
  std::vector<Item> RequisitionItems(int64_t) override { return {}; }
  // Answers 1, which by the Store contract means a pending requisition was changed.
  int64_t UpdateRequisitionReview(std::string_view, std::optional<int64_t>,
                                  std::optional<int64_t>, const std::string &,
                                  int64_t) override {
    ++writes;
    return 1;
  }

  int writes = 0;
  int64_t last_limit = 0, last_offset = 0;
  ListFilter last_filter;
  ListOrder last_order;
};

// The opener of a test that must open no transaction.
std::unique_ptr<database::Tx> NoTransaction() {
  // Throwing makes a test fail when its path opens a transaction, since the text differs from the
  // messages the refusal cases expect.
  throw errors::Text("no transaction expected");
}

// One line with quantity 1, so that an empty list cannot be the reason for a refusal.
std::vector<RequisitionItemInput> OneItem() {
  return {{5, Decimal::FromInt(1), std::nullopt}};
}

TEST(RequisitionService, RefusesBeforeTheStore) {
  auto store = std::make_shared<RecordingStore>();
  Service wired(store, timeutil::BusinessClock(nullptr), NoTransaction);
  // Without a transaction opener the service is refused when it is built.
  EXPECT_THROW(Service(store, timeutil::BusinessClock(nullptr), nullptr),
               std::invalid_argument);
  struct Case {
    const char *name;
    const Service *svc;
    Actor actor;
    int64_t store_id;
    std::string message;
  };
  const Case cases[] = {
      {"nobody signed in", &wired, Actor{std::nullopt, auth::StoreScope()}, 1,
       "unauthenticated"},
      {"scoped to other stores", &wired,
       Actor{1, auth::NewStoreScope(std::vector<int64_t>{2, 3})}, 1,
       "toko di luar outlet Anda"},
      // Every store of the user inactive: no store is the user's.
      {"scoped to no store", &wired,
       Actor{1, auth::NewStoreScope(std::vector<int64_t>{})}, 1,
       "toko di luar outlet Anda"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.svc->Create(c.actor, c.store_id, 0, OneItem());
      // Reached only when Create returned normally. It records the failure without throwing, so
      // the remaining cases still run.
      ADD_FAILURE() << "created";
    } catch (const std::exception &e) {
      // The whole text is compared: a call that got as far as NoTransaction would throw "no
      // transaction expected" and fail here.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The store is shared by the cases, so one write in any of them shows up here.
  EXPECT_EQ(store->writes, 0);
}

TEST(RequisitionService, NumberIsTheBusinessDateAndSixClockDigits) {
  auto store = std::make_shared<RecordingStore>();
  // Midnight in UTC; the cases add their offsets to it, and the zone decides which date that
  // instant falls on.
  const auto midnight =
      timeutil::TimePoint(date::sys_days{date::year{2026} / 2 / 5});
  struct Case {
    const char *zone;
    timeutil::TimePoint at;
    const char *want;
  };
  // Jakarta is UTC+7: 23:00 UTC on the 5th is already 06:00 on the 6th there, while 16:59:59 UTC
  // is 23:59:59, still the 5th. The digits are the nanoseconds modulo one million, padded with
  // zeros: 123456789 gives 456789, and 5s + 7ns gives 000007.
  const Case cases[] = {
      {"UTC", midnight + 23h + 123456789ns, "REQ-20260205-456789"},
      {"Asia/Jakarta", midnight + 23h + 123456789ns, "REQ-20260206-456789"},
      {"Asia/Jakarta", midnight + 16h + 59min + 59s + 999999999ns,
       "REQ-20260205-999999"},
      {"UTC", midnight + 5s + 7ns, "REQ-20260205-000007"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    // The zone belongs to the service's clock, so each case builds its own service.
    Service svc(store, timeutil::BusinessClock(timeutil::LocateOrUTC(c.zone)),
                NoTransaction);
    EXPECT_EQ(svc.Number(c.at), c.want);
  }
}

TEST(RequisitionService, ListPassesTextsAsReceivedAndNormalisesPaging) {
  auto store = std::make_shared<RecordingStore>();
  Service svc(store, timeutil::BusinessClock(nullptr), NoTransaction);

  // Page 3 of 50 skips (3 - 1) * 50 = 100 rows. The status keeps its leading space and the
  // direction its capitals, whereas a blank sort column and ids of 0 or -4 leave their fields
  // unset.
  Page p = svc.List(3, 50, " pending", 0, -4, " \t", "DESC");
  EXPECT_EQ(p.page, 3);
  EXPECT_EQ(p.per_page, 50);
  EXPECT_EQ(store->last_limit, 50);
  EXPECT_EQ(store->last_offset, 100);
  EXPECT_EQ(store->last_filter.status, " pending");
  EXPECT_FALSE(store->last_filter.store_id);
  EXPECT_FALSE(store->last_filter.requested_by);
  EXPECT_FALSE(store->last_order.sort_by);
  EXPECT_EQ(store->last_order.sort_dir, "DESC");

  // Out-of-range paging falls back to the defaults: page 0 becomes 1, and 101 per page becomes 20
  // rather than being cut to some maximum. An empty status means no status filter, not a search
  // for empty text.
  p = svc.List(0, 101, "", 7, 9, "status", "");
  EXPECT_EQ(p.page, 1);
  EXPECT_EQ(p.per_page, 20);
  EXPECT_EQ(store->last_offset, 0);
  EXPECT_FALSE(store->last_filter.status);
  EXPECT_EQ(store->last_filter.store_id, 7);
  EXPECT_EQ(store->last_filter.requested_by, 9);
  EXPECT_EQ(store->last_order.sort_by, "status");
  EXPECT_FALSE(store->last_order.sort_dir);
}

} // namespace
} // namespace requisitions

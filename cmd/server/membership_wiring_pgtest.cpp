// The confirm cascade's loyalty step over the real membership service: each
// order is claimed once and credited at most once, and credits of parallel
// cascades on one membership add up.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/membership_wiring.hpp"
#include "pkg/database/config.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

class MembershipCascade : public testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("mbrcascade")));
    pool_->ExecScript(R"sql(
      INSERT INTO customers (code, name) VALUES ('C1', 'Member'), ('C2', 'None'), ('C3', 'Lapsed');
      INSERT INTO memberships (member_number, customer_id, tier, joined_date, is_active, points)
        SELECT 'M-' || code, id, 'bronze', current_date, code = 'C1', 990 FROM customers
        WHERE code IN ('C1', 'C3');
    )sql");
    built_ = BuildMemberships(pool_, std::make_shared<const KVSeq>(pool_),
                              timeutil::BusinessClock(nullptr));
    CascadeDeps deps;
    deps.pool = pool_;
    deps.membership = MembershipCascadePort(built_.service);
    hook_ = OrderConfirmCascade(std::move(deps));
  }

  int64_t Customer(const char* code) {
    return pool_->QueryRow("SELECT id FROM customers WHERE code = $1", std::string(code)).Int64(0);
  }
  int64_t AddOrder(const char* customer, const char* status, const char* total) {
    const int64_t n = ++orders_;
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount) "
            "SELECT 'SO-' || $1::text, id, current_date, $3, $4::numeric FROM customers "
            "WHERE code = $2 RETURNING id",
            n, std::string(customer), std::string(status), std::string(total))
        .Int64(0);
  }
  int64_t Points(const char* customer) {
    return pool_
        ->QueryRow("SELECT points FROM memberships WHERE customer_id = $1", Customer(customer))
        .Int64(0);
  }
  bool Claimed(int64_t order) {
    return pool_->QueryRow("SELECT points_accrued FROM sales_orders WHERE id = $1", order)
        .Bool(0);
  }

  std::shared_ptr<database::Pool> pool_;
  membership::Built built_;
  sales::ConfirmHook hook_;
  int64_t orders_ = 0;
};

TEST_F(MembershipCascade, EachOrderIsClaimedOnceAndCreditedAtMostOnce) {
  struct Case {
    const char* name;
    const char* customer;
    const char* status;
    const char* total;
    bool claimed;
    int64_t points_after;  // of the order's customer, when a member
  };
  const Case cases[] = {
      {"member, confirmed", "C1", "confirmed", "100000", true, 1000},
      {"member, total 0", "C1", "confirmed", "0", true, 1000},
      {"member, draft", "C1", "draft", "50000", false, 1000},
      {"member, paid", "C1", "paid", "19999.99", true, 1001},
      {"inactive membership", "C3", "confirmed", "100000", true, 990},
      {"no membership", "C2", "delivered", "100000", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t order = AddOrder(c.customer, c.status, c.total);
    hook_({}, order);
    hook_({}, order);  // a second confirming hook credits nothing
    EXPECT_EQ(Claimed(order), c.claimed);
    if (std::string(c.customer) != "C2") {
      EXPECT_EQ(Points(c.customer), c.points_after);
    }
  }
  // The member crossed into gold once, by the accrual, without an actor.
  auto h = pool_->Query(
      "SELECT from_tier, to_tier, reason, changed_by IS NULL FROM membership_tier_history h "
      "JOIN memberships m ON m.id = h.membership_id WHERE m.customer_id = $1",
      Customer("C1"));
  ASSERT_EQ(h.Rows(), 1);
  EXPECT_EQ(h.String(0, 0), "bronze");
  EXPECT_EQ(h.String(0, 1), "gold");
  EXPECT_EQ(h.String(0, 2), "auto-promote by points");
  EXPECT_TRUE(h.Bool(0, 3));
}

TEST_F(MembershipCascade, ParallelCascadesOnOneMembershipAddUp) {
  std::vector<int64_t> orders;
  for (int i = 0; i < 12; ++i) orders.push_back(AddOrder("C1", "confirmed", "10000"));
  std::vector<std::thread> workers;
  // Every order twice, from different threads at once.
  for (int round = 0; round < 2; ++round) {
    for (int64_t order : orders) workers.emplace_back([this, order] { hook_({}, order); });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(Points("C1"), 990 + 12);
  EXPECT_EQ(pool_->QueryRow("SELECT tier FROM memberships WHERE customer_id = $1", Customer("C1"))
                .String(0),
            "gold");
}

// Each cascade holds its claim's transaction while it reads the membership:
// on a pool whose every connection is held by such a cascade, none may wait
// for a second connection, or all of them wait until the acquire timeout and
// the orders are claimed without their points.
TEST_F(MembershipCascade, CascadesFillingThePoolNeverWaitForASecondConnection) {
  database::Config cfg = pool_->config();
  cfg.max_conns = 2;
  cfg.min_conns = 0;
  cfg.acquire_timeout = std::chrono::seconds(3);
  auto small = std::make_shared<database::Pool>(cfg);
  const membership::Built built = BuildMemberships(small, std::make_shared<const KVSeq>(small),
                                                   timeutil::BusinessClock(nullptr));
  CascadeDeps deps;
  deps.pool = small;
  deps.membership = MembershipCascadePort(built.service);
  const sales::ConfirmHook hook = OrderConfirmCascade(std::move(deps));
  constexpr int kRequests = 8;
  std::vector<int64_t> orders;
  for (int i = 0; i < kRequests; ++i) orders.push_back(AddOrder("C1", "confirmed", "10000"));
  std::barrier start(kRequests);
  std::vector<std::thread> workers;
  for (int64_t order : orders) {
    workers.emplace_back([&, order] {
      start.arrive_and_wait();
      hook({}, order);
    });
  }
  for (auto& w : workers) w.join();
  for (int64_t order : orders) EXPECT_TRUE(Claimed(order)) << "order " << order;
  EXPECT_EQ(Points("C1"), 990 + kRequests);
}

// Orders confirmed while no loyalty step ran are credited by the start-up
// replay, once however often it runs.
TEST_F(MembershipCascade, ReplayCreditsUnclaimedOrdersOnce) {
  const int64_t shipped = AddOrder("C1", "shipped", "20000");
  const int64_t invoiced = AddOrder("C1", "invoiced", "30000");
  const int64_t cancelled = AddOrder("C1", "cancelled", "90000");
  ReplayConfirmCascade(*pool_, hook_);
  ReplayConfirmCascade(*pool_, hook_);
  EXPECT_TRUE(Claimed(shipped));
  EXPECT_TRUE(Claimed(invoiced));
  EXPECT_FALSE(Claimed(cancelled));
  EXPECT_EQ(Points("C1"), 995);
}

}  // namespace
}  // namespace app

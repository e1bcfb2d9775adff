// The carried back-fill of buyer memberships, run again over rows that the
// first run of the migrations did not see.
#include "internal/migrations/migrations.hpp"
#include "internal/membership/fixture_pgtest.hpp"

namespace membership {
namespace {

class Backfill : public MembershipRoutes {
 protected:
  void Run() {
    for (const auto& f : migrations::Carried()) {
      if (f.name.rfind("000145_", 0) == 0) {
        pool_->ExecScript(f.content);
        return;
      }
    }
    FAIL() << "back-fill not carried";
  }
  int64_t Buyer(const std::string& name, const std::string& role) {
    const int64_t user = AddUser(name + "@example.com", role);
    const int64_t customer = AddCustomer(name, user);
    pool_->Exec("UPDATE customers SET created_at = '2024-03-10 12:00+00' WHERE id = $1", customer);
    return user;
  }
  static std::string Padded(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(n));
    return buf;
  }
};

TEST_F(Backfill, EnrolsLinkedBuyersOnce) {
  const int64_t buyer = Buyer("buyer", "buyer");
  const int64_t client = Buyer("client", "b2b_client");
  const int64_t taken = Buyer("taken", "customer");
  Buyer("staff", "warehouse");
  // The plain number of one buyer is already someone else's.
  AddMembership(AddCustomer("OTHER"), "MBR-202403-" + Padded(taken), "gold");
  // A member already, with a history of its own.
  const int64_t member_user = Buyer("member", "buyer");
  const int64_t member = AddMembership(
      pool_->QueryRow("SELECT id FROM customers WHERE user_id = $1", member_user).Int64(0),
      "MBR-X", "platinum");
  pool_->Exec(
      "INSERT INTO membership_tier_history (membership_id, to_tier, reason) "
      "VALUES ($1, 'platinum', 'by hand')",
      member);

  Run();
  Run();  // a second run finds nothing to do

  auto rows = pool_->Query(
      "SELECT u.id, m.member_number, m.tier, m.joined_date::text, m.notes, m.points, "
      "m.created_by IS NULL FROM memberships m JOIN customers c ON c.id = m.customer_id "
      "JOIN users u ON u.id = c.user_id WHERE m.member_number <> 'MBR-X' ORDER BY u.id");
  ASSERT_EQ(rows.Rows(), 3);
  const std::pair<int64_t, std::string> want[] = {
      {buyer, "MBR-202403-" + Padded(buyer)},
      {client, "MBR-202403-" + Padded(client)},
      {taken, "MBR-202403-" + Padded(100000 + taken)},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].second);
    EXPECT_EQ(rows.Int64(i, 0), want[i].first);
    EXPECT_EQ(rows.String(i, 1), want[i].second);
    EXPECT_EQ(rows.String(i, 2), "bronze");
    EXPECT_EQ(rows.String(i, 3), "2024-03-10");
    EXPECT_EQ(rows.String(i, 4), "Auto-enrolled buyer membership");
    EXPECT_EQ(rows.Int64(i, 5), 0);
    EXPECT_TRUE(rows.Bool(i, 6));
  }
  // Every membership has exactly one first row now; the member's own stays alone.
  EXPECT_EQ(Count("SELECT count(*) FROM memberships m WHERE (SELECT count(*) FROM "
                  "membership_tier_history h WHERE h.membership_id = m.id) <> 1"),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM membership_tier_history WHERE reason = "
                  "'membership created' AND from_tier IS NULL AND to_tier = 'bronze' "
                  "AND changed_by IS NULL"),
            4);
}

}  // namespace
}  // namespace membership

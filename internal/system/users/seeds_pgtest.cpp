// The seeded end state of a freshly migrated database: the sixteen built-in
// roles and what each of them may do.
#include <map>
#include <set>

#include "internal/auth/catalog.hpp"
#include "internal/system/systemtest_support.hpp"

namespace sysadmin {
namespace {

using testing::AdminDB;
using testing::Answer;

// Every built-in role's grant rows, as the role matrix documents them.
const std::map<std::string, std::set<std::string>>& SeededGrants() {
  // Built once on the first call and shared by reference. The table holds stored rows, not
  // effective rights, so hr.* stands as written and admin lists five codes without a *. A role
  // with no grants still needs an empty entry, as system has, because the comparison loop and the
  // check for stray roles both rely on these keys. The set sizes, in the order written, add up to
  // 5+8+34+31+24+32+50+39+7+48+42+32+6+6+3+0 = 367, the total asserted below.
  static const std::map<std::string, std::set<std::string>> grants = {
      {"admin",
       {"accounting.periods.reopen", "dashboard.view", "dashboard.widgets.manage",
        "sales.lhpp.merge", "sales.lhpp.view"}},
      {"owner",
       {"accounting.periods.reopen", "dashboard.view", "dashboard.widgets.manage",
        "sales.lhpp.merge", "sales.lhpp.view", "support.tickets.create", "support.tickets.manage",
        "support.tickets.view"}},
      {"gm",
       {"accounting.accounts.view",
        "accounting.departments.view",
        "accounting.journals.create",
        "accounting.journals.update",
        "accounting.journals.view",
        "dashboard.view",
        "dashboard.widgets.manage",
        "inventory.cost.view",
        "masterdata.memberships.read",
        "masterdata.memberships.tiers.manage",
        "purchasing.debts.export",
        "purchasing.goods-receipts.create",
        "purchasing.goods-receipts.view",
        "purchasing.purchase-orders.cancel",
        "purchasing.purchase-orders.create",
        "purchasing.purchase-orders.delete",
        "purchasing.purchase-orders.pay",
        "purchasing.purchase-orders.update",
        "purchasing.purchase-orders.view",
        "purchasing.vouchers.create",
        "purchasing.vouchers.update",
        "purchasing.vouchers.view",
        "sales.lhpp.merge",
        "sales.lhpp.view",
        "sales.sales-orders.confirm",
        "sales.targets.manage",
        "sales.targets.view",
        "sales_tracking.activities.create",
        "sales_tracking.activities.view",
        "sales_tracking.routes.create",
        "sales_tracking.routes.view",
        "support.tickets.create",
        "support.tickets.manage",
        "support.tickets.view"}},
      {"bm",
       {"accounting.accounts.view",
        "accounting.departments.view",
        "accounting.journals.create",
        "accounting.journals.update",
        "accounting.journals.view",
        "dashboard.view",
        "dashboard.widgets.manage",
        "inventory.cost.view",
        "purchasing.debts.export",
        "purchasing.goods-receipts.create",
        "purchasing.goods-receipts.view",
        "purchasing.purchase-orders.cancel",
        "purchasing.purchase-orders.create",
        "purchasing.purchase-orders.delete",
        "purchasing.purchase-orders.pay",
        "purchasing.purchase-orders.update",
        "purchasing.purchase-orders.view",
        "purchasing.vouchers.create",
        "purchasing.vouchers.update",
        "purchasing.vouchers.view",
        "sales.lhpp.merge",
        "sales.lhpp.view",
        "sales.sales-orders.confirm",
        "sales.targets.view",
        "sales_tracking.activities.create",
        "sales_tracking.activities.view",
        "sales_tracking.routes.create",
        "sales_tracking.routes.view",
        "support.tickets.create",
        "support.tickets.manage",
        "support.tickets.view"}},
      {"spv",
       {"accounting.accounts.view",
        "accounting.departments.view",
        "accounting.journals.create",
        "accounting.journals.update",
        "accounting.journals.view",
        "dashboard.view",
        "inventory.cost.view",
        "sales.lhpp.merge",
        "sales.lhpp.view",
        "sales.sales-orders.confirm",
        "sales.targets.view",
        "sales_tracking.activities.create",
        "sales_tracking.activities.view",
        "sales_tracking.routes.create",
        "sales_tracking.routes.view",
        "sales_tracking.visits.checkin",
        "sales_tracking.visits.checkout",
        "sales_tracking.visits.create",
        "sales_tracking.visits.create.routine",
        "sales_tracking.visits.view",
        "sales_tracking.visits.view_own",
        "support.tickets.create",
        "support.tickets.manage",
        "support.tickets.view"}},
      {"sales",
       {"accounting.accounts.view",
        "accounting.advances.allocate",
        "accounting.advances.create",
        "accounting.advances.refund",
        "accounting.advances.view",
        "accounting.departments.view",
        "accounting.journals.create",
        "accounting.journals.update",
        "accounting.journals.view",
        "dashboard.view",
        "masterdata.customers.create",
        "masterdata.customers.read",
        "masterdata.memberships.create",
        "masterdata.memberships.lookup",
        "masterdata.memberships.read",
        "masterdata.products.read",
        "sales.lhpp.view",
        "sales.pos.create",
        "sales.sales-orders.create",
        "sales.sales-orders.view",
        "sales.targets.view",
        "sales_tracking.activities.create",
        "sales_tracking.activities.view",
        "sales_tracking.locations.view",
        "sales_tracking.routes.create",
        "sales_tracking.routes.view",
        "sales_tracking.visits.checkin",
        "sales_tracking.visits.checkout",
        "sales_tracking.visits.view",
        "sales_tracking.visits.view_own",
        "support.tickets.create",
        "support.tickets.view"}},
      {"store_manager",
       {"accounting.accounts.view",
        "accounting.departments.view",
        "accounting.journals.create",
        "accounting.journals.update",
        "accounting.journals.view",
        "cart.add",
        "cart.checkout",
        "cashier.shifts.close",
        "cashier.shifts.drawer",
        "cashier.shifts.open",
        "cashier.shifts.view",
        "dashboard.pos.view",
        "dashboard.view",
        "galon.transactions.cancel",
        "galon.transactions.complete",
        "galon.transactions.create",
        "galon.transactions.return",
        "galon.transactions.view",
        "inventory.cost.view",
        "inventory.movements.view",
        "inventory.opnames.create",
        "inventory.opnames.view",
        "inventory.stock.view",
        "inventory.transfers.create",
        "inventory.transfers.view",
        "inventory.warehouses.view",
        "masterdata.brands.read",
        "masterdata.categories.read",
        "masterdata.customers.create",
        "masterdata.customers.read",
        "masterdata.customers.update",
        "masterdata.memberships.create",
        "masterdata.memberships.lookup",
        "masterdata.memberships.manage",
        "masterdata.memberships.read",
        "masterdata.memberships.tiers.manage",
        "masterdata.products.read",
        "masterdata.units.read",
        "sales.pos.create",
        "sales.reports.view",
        "sales.returns.create",
        "sales.returns.view",
        "sales.sales-orders.view",
        "sales.sales-vouchers.validate",
        "support.tickets.create",
        "support.tickets.manage",
        "support.tickets.view",
        "system.settings.view",
        "system.stores.update",
        "system.stores.view"}},
      {"cashier",
       {"cart.add",
        "cart.checkout",
        "cashier.shifts.close",
        "cashier.shifts.drawer",
        "cashier.shifts.open",
        "cashier.shifts.view",
        "dashboard.pos.view",
        "dashboard.view",
        "finance.cashflows.create",
        "finance.cashflows.delete",
        "finance.cashflows.export",
        "finance.cashflows.update",
        "finance.cashflows.view",
        "galon.transactions.cancel",
        "galon.transactions.complete",
        "galon.transactions.create",
        "galon.transactions.return",
        "galon.transactions.view",
        "inventory.stock.view",
        "inventory.transfers.create",
        "inventory.transfers.view",
        "masterdata.brands.read",
        "masterdata.categories.read",
        "masterdata.customers.create",
        "masterdata.customers.read",
        "masterdata.customers.update",
        "masterdata.memberships.create",
        "masterdata.memberships.lookup",
        "masterdata.memberships.read",
        "masterdata.products.read",
        "masterdata.units.read",
        "sales.pos.create",
        "sales.returns.create",
        "sales.returns.view",
        "sales.sales-orders.create",
        "sales.sales-vouchers.validate",
        "support.tickets.create",
        "support.tickets.view",
        "system.settings.view"}},
      {"buyer",
       {"cart.add", "cart.checkout", "masterdata.memberships.read", "sales.returns.create",
        "sales.sales-vouchers.validate", "support.tickets.create", "support.tickets.view"}},
      {"finance",
       {"accounting.accounts.create",
        "accounting.accounts.update",
        "accounting.accounts.view",
        "accounting.advances.allocate",
        "accounting.advances.create",
        "accounting.advances.refund",
        "accounting.advances.view",
        "accounting.departments.create",
        "accounting.departments.update",
        "accounting.departments.view",
        "accounting.journals.create",
        "accounting.journals.delete",
        "accounting.journals.post",
        "accounting.journals.reverse",
        "accounting.journals.update",
        "accounting.journals.view",
        "accounting.journals.void",
        "accounting.ledger.view",
        "dashboard.view",
        "fakturisasi.invoices.create",
        "fakturisasi.invoices.delete",
        "fakturisasi.invoices.pay",
        "fakturisasi.invoices.view",
        "fakturisasi.payments.verify",
        "fakturisasi.payments.view",
        "fakturisasi.receivables.export",
        "finance.accounts.view",
        "finance.cash-accounts.create",
        "finance.cash-accounts.view",
        "finance.cashflows.create",
        "finance.cashflows.delete",
        "finance.cashflows.export",
        "finance.cashflows.update",
        "finance.cashflows.view",
        "hr.payrolls.pay",
        "purchasing.goods-receipts.view",
        "purchasing.purchase-orders.view",
        "purchasing.vouchers.create",
        "purchasing.vouchers.update",
        "purchasing.vouchers.view",
        "sales.lhpp.merge",
        "sales.lhpp.view",
        "sales_tracking.visits.create",
        "sales_tracking.visits.create.billing",
        "sales_tracking.visits.view",
        "sales_tracking.visits.view_own",
        "support.tickets.create",
        "support.tickets.view"}},
      {"finance_head",
       {"accounting.advances.allocate",
        "accounting.advances.create",
        "accounting.advances.refund",
        "accounting.advances.view",
        "accounting.journals.create",
        "accounting.journals.delete",
        "accounting.journals.post",
        "accounting.journals.reverse",
        "accounting.journals.update",
        "accounting.journals.view",
        "accounting.journals.void",
        "accounting.ledger.view",
        "accounting.periods.reopen",
        "dashboard.view",
        "dashboard.widgets.manage",
        "fakturisasi.invoices.create",
        "fakturisasi.invoices.delete",
        "fakturisasi.invoices.pay",
        "fakturisasi.invoices.view",
        "fakturisasi.payments.verify",
        "fakturisasi.payments.view",
        "fakturisasi.receivables.export",
        "finance.accounts.view",
        "finance.cash-accounts.create",
        "finance.cash-accounts.view",
        "finance.cashflows.create",
        "finance.cashflows.delete",
        "finance.cashflows.export",
        "finance.cashflows.update",
        "finance.cashflows.view",
        "purchasing.goods-receipts.view",
        "purchasing.purchase-orders.approve",
        "purchasing.purchase-orders.view",
        "purchasing.vouchers.create",
        "purchasing.vouchers.update",
        "purchasing.vouchers.view",
        "sales.lhpp.merge",
        "sales.lhpp.view",
        "sales_tracking.visits.create",
        "sales_tracking.visits.create.billing",
        "sales_tracking.visits.view",
        "sales_tracking.visits.view_own"}},
      {"warehouse",
       {"accounting.journals.create",
        "accounting.journals.update",
        "accounting.journals.view",
        "dashboard.view",
        "distribution.packing-orders.update",
        "distribution.packing-orders.view",
        "inventory.movements.view",
        "inventory.opnames.create",
        "inventory.opnames.finalize",
        "inventory.opnames.update",
        "inventory.opnames.view",
        "inventory.stock-in.create",
        "inventory.stock-out.create",
        "inventory.stock.view",
        "inventory.transfers.create",
        "inventory.transfers.view",
        "inventory.warehouses.view",
        "purchasing.debts.export",
        "purchasing.goods-receipts.create",
        "purchasing.goods-receipts.view",
        "purchasing.purchase-orders.cancel",
        "purchasing.purchase-orders.create",
        "purchasing.purchase-orders.delete",
        "purchasing.purchase-orders.pay",
        "purchasing.purchase-orders.update",
        "purchasing.purchase-orders.view",
        "purchasing.vouchers.create",
        "purchasing.vouchers.update",
        "purchasing.vouchers.view",
        "sales.sales-orders.view",
        "support.tickets.create",
        "support.tickets.view"}},
      {"hr_manager",
       {"dashboard.view", "hr.*", "hr.payrolls.pay", "support.tickets.create",
        "support.tickets.manage", "support.tickets.view"}},
      {"hr_staff",
       {"dashboard.view", "hr.attendance.view", "hr.employees.view", "hr.leaves.view",
        "support.tickets.create", "support.tickets.view"}},
      {"employee", {"dashboard.view", "support.tickets.create", "support.tickets.view"}},
      {"system", {}},
  };
  return grants;
}

// Checks the role seeds twice, first through the repository and then through the HTTP list, so a
// wrong row and a wrong answer from the route can be told apart. Position matters: ListRoles sorts
// by id, and each place is compared with the same place in auth::kAllRoles, so putting a new role
// anywhere but at the end of that list shifts the id expected of the roles after it.
TEST_F(AdminDB, SeedsTheSixteenBuiltInRolesInOrder) {
  auto roles = repo_->ListRoles();
  // Stops the test on a size mismatch, since the loop indexes kAllRoles by the position in roles
  // and would run past its end if the table held more.
  ASSERT_EQ(roles.size(), auth::kAllRoles.size());
  for (size_t i = 0; i < roles.size(); ++i) {
    // Ids must run from 1 to 16 without a gap: index 0 expects id 1 and index 15 expects id 16. A
    // seed that skips a sequence value fails here even when the names are right.
    EXPECT_EQ(roles[i].id, static_cast<int64_t>(i + 1));
    EXPECT_EQ(roles[i].name, auth::kAllRoles[i]);
  }

  int64_t admin = AddUser("admin@example.test", "admin");
  Answer a = Call("GET", "/api/v1/roles", SignIn(admin));
  // ASSERT ends the test here, because a refused call need not carry the data that is read next.
  ASSERT_EQ(a.status, 200);
  const auto& list = a.Data().as_array();
  // Pins the number itself, where the check above only compares the table with kAllRoles. Adding a
  // built-in role means changing this 16 as well as the list.
  ASSERT_EQ(list.size(), 16u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].at("name").as_string(), auth::kAllRoles[i]);
    EXPECT_EQ(list[i].at("builtin"), true);
  }
}

// Compares three views of the same seed for each role: the stored rows, the effective set in the
// HTTP answer, and what User::Can allows. They can differ, because a pattern such as hr.* is one
// row but stands for several permissions, and admin and owner hold few rows yet pass every check.
TEST_F(AdminDB, SeedsEachRolesGrantsAndEffectiveSet) {
  std::map<std::string, std::set<std::string>> rows;
  // Groups the rows by role. A set would hide a permission stored twice for one role, so the plain
  // row count that follows matters as well.
  for (const auto& r : repo_->RolePermissionMatrix()) rows[r.role].insert(r.permission);
  // Counts the table directly, independent of the repository query. The number is the sum of the
  // set sizes in SeededGrants, so a changed grant has to be reflected there, here and in the same
  // figure for the HTTP answer.
  EXPECT_EQ(Count("SELECT count(*) FROM role_permissions"), 367);

  int64_t owner = AddUser("owner@example.test", "owner");
  Answer a = Call("GET", "/api/v1/role-permissions", SignIn(owner));
  ASSERT_EQ(a.status, 200);
  // The route must return the raw rows complete, neither cut to a page nor expanded: hr.* counts
  // as one of the 367.
  EXPECT_EQ(a.Data().at("rows").as_array().size(), 367u);
  const auto& effective = a.Data().at("effective").as_object();

  // Walks the documented table, not the rows read, so a role whose seeds are missing altogether is
  // still compared.
  for (const auto& [role, want] : SeededGrants()) {
    // operator[] adds an empty set when the role has no rows. That lets system compare equal to
    // its empty entry, and a role that lost its seeds shows up as a mismatch instead of an
    // exception.
    const auto& got = rows[role];
    EXPECT_EQ(got, want) << role;
    // SetRolePermission rejects codes that IsKnownPermission does not accept, so a seed that
    // failed here could not be granted again once revoked. hr.* goes through this check too, which
    // means patterns must be accepted as well as single keys.
    for (const auto& code : want) EXPECT_TRUE(auth::IsKnownPermission(code)) << role << " " << code;

    // The effective set: each grant, every catalogue key a pattern covers,
    // and "*" for the two roles that pass every check.
    std::set<std::string> expected = want;
    // Only hr_manager holds this pattern, so only its set grows. A different seeded pattern would
    // need its own expansion here.
    if (want.count("hr.*")) {
      for (const auto& key : auth::CatalogKeys()) {
        // The dot is part of the prefix, as in SetRolePermissionTx. hr.payrolls.pay is both a
        // grant of its own and covered by the pattern; the set keeps it once, and hr.* itself
        // stays in the set too.
        if (key.starts_with("hr.")) expected.insert(key);
      }
    }
    // These two get * on top of their rows although no * is stored: admin expects five grants plus
    // *, six entries, and owner eight plus *, nine entries.
    if (role == "admin" || role == "owner") expected.insert("*");
    // Stops before at(role), which would throw for a missing key, and names the role in the
    // message.
    ASSERT_TRUE(effective.contains(role)) << role;
    std::set<std::string> shown;
    for (const auto& kv : effective.at(role).as_object()) {
      // Permissions a role lacks are left out of the object, not listed as false, so a false value
      // counts as a failure.
      EXPECT_EQ(kv.value(), true);
      shown.insert(std::string(kv.key()));
    }
    // Equality works both ways: a permission the role should not show fails the test just as a
    // missing one does.
    EXPECT_EQ(shown, expected) << role;

    // And what a user of the role is allowed by the live matrix.
    auth::User u;
    // This user exists only in memory and is given nothing but a role, so Can has to find its
    // answer through that role.
    u.role = role;
    for (const auto& code : want) {
      // Can is asked about single permissions, so the pattern itself is skipped. The keys it
      // covers are not asked for here, apart from hr.payrolls.pay, which hr_manager also holds as
      // a row of its own.
      if (!code.ends_with(".*")) {
        EXPECT_TRUE(u.Can(code)) << role << " " << code;
      }
    }
  }
  // system has no row, yet must appear with an empty object. UserService::RolePermissionMatrix
  // starts its list of roles from kAllRoles, which keeps a role without grants visible.
  EXPECT_TRUE(effective.at("system").as_object().empty());
  // States the result as a plain number, independent of how expected was built above: five stored
  // grants plus *.
  EXPECT_EQ(effective.at("admin").as_object().size(), 6u);
  // This code is not among the stored rows of hr_manager, so it can only come from expanding hr.*
  // over the catalogue.
  EXPECT_TRUE(effective.at("hr_manager").as_object().contains("hr.leaves.approve"));

  // Nothing beyond the documented roles holds a grant.
  for (const auto& [role, _] : rows) EXPECT_TRUE(SeededGrants().count(role)) << role;
}

}  // namespace
}  // namespace sysadmin

// Permission matching, the permission check with role grants and per-user
// overrides, application access, the catalogue and the role matrix.
#include "internal/auth/model.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "internal/auth/catalog.hpp"
#include "internal/auth/matrix.hpp"
#include "pkg/jsonx/describe.hpp"

namespace auth {
namespace {

// Builds an in-memory user without a database row. Its application access is derived with the
// e-commerce flag off, so "cashier" gets "pos", "admin" gets "platform" and an unlisted code such
// as "star" gets "erp".
User MakeUser(std::string role, Permissions perms = std::nullopt) {
  User u;
  u.id = 7;
  u.role = std::move(role);
  u.permissions = std::move(perms);
  // Reads u.role, because the parameter was moved from above and no longer holds the code.
  u.application_access = DeriveApplicationAccess(u.role, false);
  u.is_active = true;
  return u;
}

// Two forms act as wildcards in these rows: a lone "*" and a trailing ".*". Other text is compared
// whole, so "*.view" matches just itself and "sales.**" is a literal. A trailing ".*" keeps its
// dot as part of the prefix: "sales.*" looks for "sales.", which accepts "sales." with nothing
// after it but refuses "sales" and "sales_tracking.visits.view".
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* code;
    bool want;
  };
  const Case cases[] = {
      {"sales.sales-orders.view", "sales.sales-orders.view", true},
      {"sales.sales-orders.view", "sales.sales-orders.views", false},
      {"Sales.sales-orders.view", "sales.sales-orders.view", false},  // case-sensitive
      {"*", "anything.at.all", true},
      {"*", "", true},
      {"sales.*", "sales.sales-orders.view", true},
      {"sales.*", "sales.pos.create", true},
      {"sales.*", "sales", false},
      {"sales.*", "sales.", true},
      {"sales.*", "sales_tracking.visits.view", false},
      {"sales.*", "salesx.y", false},
      {"masterdata.customers.*", "masterdata.customers.read", true},
      {"masterdata.customers.*", "masterdata.suppliers.view", false},
      {"*.view", "sales.sales-orders.view", false},
      {"*.view", "*.view", true},
      {"sales.*.view", "sales.sales-orders.view", false},
      {".*", ".x", true},  // an empty prefix still needs the dot
      {".*", "x", false},
      {"sales.**", "sales.*x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.code), c.want) << c.pattern << " vs " << c.code;
  }
}

// The catalogue's keys under a pattern, found by range, are exactly those a
// scan with GlobMatch finds (the pattern itself aside): for every key, every
// "<prefix>.*" of it, and patterns that cover nothing or everything.
TEST(GlobMatch, KeysUnderAgreesWithAScan) {
  // Seeds are patterns that the loop over the catalogue would not produce: the empty string, a
  // wrong case, a star in the middle, a doubled star and prefixes that no key has.
  std::set<std::string> patterns = {"*", ".*", "x.*", "sales", "sales.", "sales.**", "Sales.*",
                                    "sales.*.view", "zzz.*", ""};
  for (const auto& k : CatalogKeys()) {
    patterns.insert(k);
    // For "hr.leaves.store.any" this adds "hr.*", "hr.leaves.*" and "hr.leaves.store.*". The
    // search resumes one past the last dot, or it would find the same dot forever.
    for (size_t dot = k.find('.'); dot != std::string::npos; dot = k.find('.', dot + 1)) {
      patterns.insert(k.substr(0, dot) + ".*");
    }
  }
  for (const auto& p : patterns) {
    std::set<std::string> scanned;
    for (const auto& k : CatalogKeys()) {
      // An exact key matches itself in GlobMatch. Both sides drop the pattern itself, so the
      // comparison doesn't depend on whether KeysUnder returns it.
      if (k != p && GlobMatch(p, k)) scanned.insert(k);
    }
    auto [first, last] = KeysUnder(p);
    std::set<std::string> ranged;
    for (auto it = first; it != last; ++it) {
      if (*it != p) ranged.insert(*it);
    }
    EXPECT_EQ(ranged, scanned) << p;
  }
  // Counts the steps between the iterators, since a set like the ones above would hide a key that
  // the range visits twice.
  EXPECT_EQ(std::distance(KeysUnder("*").first, KeysUnder("*").second),
            static_cast<std::ptrdiff_t>(CatalogKeys().size()));
}

// The role matrix is shared by the whole process, and users carry just a role code, so the grants
// must be published before Can is called. "finance" has no row here on purpose: whatever a finance
// user is allowed in these tests must come from its override.
class CanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRoleMatrix({
        {"gm", {"sales.*", "inventory.stock.view"}},
        {"cashier", {"sales.pos.create"}},
        {"star", {"*"}},
        {"custom_role", {"hr.clockin"}},
    });
  }
  // Leaves an empty matrix behind, so that a later test in the same process doesn't inherit these
  // grants.
  void TearDown() override { SetRoleMatrix({}); }
};

// The rows follow the order in which Can decides, and each early step hides the later ones. Take
// gm with {"sales.*": false, "sales.pos.create": true}. "sales.pos.create" has an exact entry and
// passes at once. "sales.sales-orders.view" has none, meets the deny pattern and fails, although
// the role's own "sales.*" grant would have let it through.
TEST_F(CanTest, Table) {
  struct Case {
    const char* name;
    std::string role;
    Permissions perms;
    const char* code;
    bool want;
  };
  // A pattern set to true is no grant for Can: finance with {"sales.*": true} falls through to the
  // role's grants, finds none and is refused. Only an exact key can allow by override.
  const std::vector<Case> cases = {
      {"admin passes any code", "admin", std::nullopt, "no.such.code", true},
      {"owner passes any code", "owner", std::nullopt, "sales.pos.create", true},
      {"admin ignores a deny override", "admin", PermissionMap{{"sales.pos.create", false}},
       "sales.pos.create", true},
      {"owner ignores a deny-all override", "owner", PermissionMap{{"*", false}}, "x.y", true},
      {"exact grant", "gm", std::nullopt, "inventory.stock.view", true},
      {"prefix grant", "gm", std::nullopt, "sales.reports.view", true},
      {"prefix grant does not cover its bare prefix", "gm", std::nullopt, "sales", false},
      {"prefix grant stops at the dot", "gm", std::nullopt, "sales_tracking.visits.view", false},
      {"no grant", "gm", std::nullopt, "hr.clockin", false},
      {"star grant", "star", std::nullopt, "anything.at.all", true},
      {"custom role grant", "custom_role", std::nullopt, "hr.clockin", true},
      {"role without rows", "finance", std::nullopt, "sales.pos.create", false},
      {"exact allow override", "finance", PermissionMap{{"hr.clockin", true}}, "hr.clockin", true},
      {"exact deny override beats a grant", "cashier", PermissionMap{{"sales.pos.create", false}},
       "sales.pos.create", false},
      {"deny pattern beats a grant", "gm", PermissionMap{{"sales.*", false}}, "sales.reports.view",
       false},
      {"deny star beats every grant", "gm", PermissionMap{{"*", false}}, "inventory.stock.view",
       false},
      {"exact allow beats a deny pattern", "gm",
       PermissionMap{{"sales.*", false}, {"sales.pos.create", true}}, "sales.pos.create", true},
      {"deny pattern still denies siblings", "gm",
       PermissionMap{{"sales.*", false}, {"sales.pos.create", true}}, "sales.sales-orders.view",
       false},
      {"allow pattern grants nothing", "finance", PermissionMap{{"sales.*", true}},
       "sales.sales-orders.view", false},
      {"allow star grants nothing", "finance", PermissionMap{{"*", true}}, "hr.clockin", false},
      {"empty override decides like none", "gm", PermissionMap{}, "sales.reports.view", true},
      {"unrelated deny leaves grants", "gm", PermissionMap{{"hr.*", false}}, "sales.reports.view",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeUser(c.role, c.perms).Can(c.code), c.want) << c.name;
  }
}

TEST_F(CanTest, UnsetMatrixPassesOnlyAdministrators) {
  // Replaces the matrix that SetUp published. The gm user loses its grants, while admin and owner
  // are decided by role code and need no row.
  SetRoleMatrix({});
  EXPECT_FALSE(MakeUser("gm").Can("sales.reports.view"));
  EXPECT_TRUE(MakeUser("admin").Can("sales.reports.view"));
  EXPECT_TRUE(MakeUser("owner").Can("sales.reports.view"));
}

// SetRoleMatrix swaps in a whole new matrix and merges nothing: after the second call gm holds
// "hr.clockin" and has lost "sales.*". A reader that fetched the matrix earlier must be able to
// finish its check on the one it holds.
TEST_F(CanTest, PublishedMatrixIsNeverChangedUnderAReader) {
  // Must be fetched before the replacement below, or it would already show the new grants.
  auto before = CurrentRoleMatrix();
  SetRoleMatrix({{"gm", {"hr.clockin"}}});
  // A check that took the old reference still sees the old grants.
  EXPECT_TRUE(MatchesAnyGlob(before->at("gm"), "sales.reports.view"));
  EXPECT_FALSE(MakeUser("gm").Can("sales.reports.view"));
  EXPECT_TRUE(MakeUser("gm").Can("hr.clockin"));
  // GlobsFor reads the current matrix, and a role without a row gives an empty list instead of an
  // error.
  EXPECT_EQ(GlobsFor("gm"), Grants{"hr.clockin"});
  EXPECT_TRUE(GlobsFor("nobody").empty());
}

// The flag turns "erp" and "ecommerce" into "ecommerce_admin" but leaves "platform" and "pos"
// alone, so an administrator is not narrowed by it and a cashier is not moved off the till. A role
// outside the built-in list is treated like the office roles.
TEST(DeriveApplicationAccess, EveryRoleWithAndWithoutTheFlag) {
  struct Case {
    std::string_view role;
    const char* plain;
    const char* flagged;
  };
  const Case cases[] = {
      {kRoleAdmin, "platform", "platform"},          {kRoleOwner, "platform", "platform"},
      {kRoleGM, "erp", "ecommerce_admin"},           {kRoleBM, "erp", "ecommerce_admin"},
      {kRoleSPV, "erp", "ecommerce_admin"},          {kRoleSales, "erp", "ecommerce_admin"},
      {kRoleStoreManager, "erp", "ecommerce_admin"}, {kRoleCashier, "pos", "pos"},
      {kRoleBuyer, "ecommerce", "ecommerce_admin"},  {kRoleFinance, "erp", "ecommerce_admin"},
      {kRoleFinanceHead, "erp", "ecommerce_admin"},  {kRoleWarehouse, "erp", "ecommerce_admin"},
      {kRoleHRManager, "erp", "ecommerce_admin"},    {kRoleHRStaff, "erp", "ecommerce_admin"},
      {kRoleEmployee, "erp", "ecommerce_admin"},     {kRoleSystem, "erp", "ecommerce_admin"},
      {"custom_role", "erp", "ecommerce_admin"},
  };
  size_t built_in = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(DeriveApplicationAccess(c.role, false), c.plain) << c.role;
    EXPECT_EQ(DeriveApplicationAccess(c.role, true), c.flagged) << c.role;
    // Adds 1 for a row whose role is built in and 0 for "custom_role", so the 17 rows give 16. A
    // role added to kAllRoles without a row here makes the final comparison fail.
    for (auto r : kAllRoles) built_in += (r == c.role);
  }
  EXPECT_EQ(built_in, kAllRoles.size());  // the table covers every built-in role
}

// Access is not symmetric: "ecommerce_admin" also opens "ecommerce", but not the other way round.
// "platform" opens all six applications, and "erp" and "pos" open just themselves.
TEST(CanAccessApp, Table) {
  const char* apps[] = {"platform", "erp", "pos", "ecommerce", "ecommerce_admin", "driver"};
  struct Case {
    const char* access;
    std::vector<bool> want;  // per entry of apps
  };
  const Case cases[] = {
      {"platform", {true, true, true, true, true, true}},
      {"ecommerce_admin", {false, false, false, true, true, false}},
      {"ecommerce", {false, false, false, true, false, false}},
      {"erp", {false, true, false, false, false, false}},
      {"pos", {false, false, true, false, false, false}},
  };
  for (const auto& c : cases) {
    User u = MakeUser("gm");
    // Replaces the "erp" that MakeUser derived, so the role stays the same while the stored access
    // value varies.
    u.application_access = c.access;
    for (size_t i = 0; i < std::size(apps); ++i) {
      EXPECT_EQ(u.CanAccessApp(apps[i]), c.want[i]) << c.access << " asks " << apps[i];
    }
  }
  EXPECT_FALSE(CanAccessApp(nullptr, "erp"));
}

// Checks the set built for display, which can differ from what Can decides. This test has no
// fixture, so it publishes its own matrix and has to clear it at the end.
TEST(EffectivePermissions, Cases) {
  SetRoleMatrix({{"gm", {"sales.*"}}, {"star", {"*"}}, {"cashier", {"sales.pos.create"}}});

  auto admin = MakeUser("admin").EffectivePermissions();
  // An administrator gets the single entry "*" and no expansion, unlike a role whose grant is "*",
  // which is expanded below.
  EXPECT_EQ(admin, std::set<std::string>{"*"});

  auto star = MakeUser("star").EffectivePermissions();
  // With 209 catalogue keys this is 210 entries, because the "*" stays in the set beside the keys
  // it expands to.
  EXPECT_EQ(star.size(), CatalogKeys().size() + 1);
  EXPECT_TRUE(star.count("*"));

  // A true pattern override is shown expanded although Can does not honour it.
  auto finance = MakeUser("finance", PermissionMap{{"sales.*", true}});
  auto set = finance.EffectivePermissions();
  EXPECT_TRUE(set.count("sales.*"));
  EXPECT_TRUE(set.count("sales.sales-orders.view"));
  EXPECT_TRUE(set.count("sales.pos.create"));
  EXPECT_FALSE(set.count("sales_tracking.visits.view"));
  EXPECT_FALSE(finance.Can("sales.sales-orders.view"));

  // A narrower denial removes the keys but not the wider pattern entry.
  auto gm = MakeUser("gm", PermissionMap{{"sales.sales-orders.*", false}});
  set = gm.EffectivePermissions();
  EXPECT_TRUE(set.count("sales.*"));
  EXPECT_FALSE(set.count("sales.sales-orders.view"));
  EXPECT_TRUE(set.count("sales.pos.create"));

  // An exact entry wins over a pattern entry, as in Can.
  auto mixed = MakeUser("gm", PermissionMap{{"sales.*", false}, {"sales.pos.create", true}});
  // Here the denied pattern is the granted one itself, so the "sales.*" entry disappears too,
  // while the narrower denial in the case before left it in place.
  set = mixed.EffectivePermissions();
  EXPECT_TRUE(set.count("sales.pos.create"));
  EXPECT_FALSE(set.count("sales.sales-orders.view"));
  EXPECT_FALSE(set.count("sales.*"));

  // A plain deny removes just that key.
  auto cashier = MakeUser("cashier", PermissionMap{{"sales.pos.create", false}});
  // The denied key was the role's only grant, so nothing remains.
  EXPECT_TRUE(cashier.EffectivePermissions().empty());
  SetRoleMatrix({});
}

// With the last argument false, the gm grants are ignored and the set is empty, while admin still
// gets "*". With it true, a pattern is kept and the catalogue keys under it are added:
// "masterdata.customers.*" becomes itself plus four keys.
TEST(EffectiveRoleSet, AddsStarForAdministrators) {
  EXPECT_EQ(EffectiveRoleSet("admin", {}, false), std::set<std::string>{"*"});
  EXPECT_EQ(EffectiveRoleSet("gm", {"hr.clockin"}, false), std::set<std::string>{});
  auto s = EffectiveRoleSet("gm", {"masterdata.customers.*"}, true);
  EXPECT_EQ(s, (std::set<std::string>{"masterdata.customers.*", "masterdata.customers.read",
                                      "masterdata.customers.create", "masterdata.customers.update",
                                      "masterdata.customers.delete"}));
}

// Pins the catalogue by number and position, so adding, removing or moving a key means changing
// the group's size here, and the two totals whenever the overall count changes.
TEST(Catalog, GroupsAndKeys) {
  const auto& view = Catalog();
  // Asserted and not just expected, because the loop below indexes twelve groups.
  ASSERT_EQ(view.groups.size(), 12u);
  const size_t sizes[] = {19, 29, 5, 28, 35, 33, 12, 23, 15, 5, 2, 3};
  size_t total = 0;
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(view.groups[i].keys.size(), sizes[i]) << view.groups[i].label;
    total += view.groups[i].keys.size();
    for (const auto& k : view.groups[i].keys) EXPECT_EQ(k.key, k.label);
  }
  EXPECT_EQ(total, 209u);
  EXPECT_EQ(CatalogKeys().size(), 209u);  // no key appears twice
  // Spot checks at the first, a middle and the last group catch a reordering that leaves the sizes
  // intact.
  EXPECT_EQ(view.groups[0].label, "Sistem — Pengguna, Peran & Toko");
  EXPECT_EQ(view.groups[6].keys[0].key, "sales.pos.create");
  EXPECT_EQ(view.groups[11].keys[2].key, "support.tickets.manage");
  const std::string json = jsonx::ToJSON(view);
  // The ampersand is written as an escape while the dash stays as plain UTF-8, so both label
  // characters are covered by this one prefix.
  EXPECT_TRUE(json.starts_with(
      R"({"groups":[{"label":"Sistem — Pengguna, Peran \u0026 Toko","keys":[{"key":)"))
      << json.substr(0, 120);
}

// The accepted patterns cover catalogue keys. "pricing.*" has a valid form but covers none, and
// "sales.*.view" has its star in the middle, so it is taken literally and is no key.
TEST(Catalog, KnownAndUnknownKeys) {
  EXPECT_TRUE(IsKnownPermission("*"));
  EXPECT_TRUE(IsKnownPermission("sales.*"));
  EXPECT_TRUE(IsKnownPermission("masterdata.customers.*"));
  EXPECT_TRUE(IsKnownPermission("hr.leaves.store.any"));
  EXPECT_FALSE(IsKnownPermission("pricing.*"));
  EXPECT_FALSE(IsKnownPermission("sales.*.view"));
  EXPECT_FALSE(IsKnownPermission("hr.clokin"));
  EXPECT_EQ(FirstUnknownKey({"sales.*", "pricing.*", "hr.clockin"}), "pricing.*");
  // The answer follows sorted order, not the order written: "aa.bad" comes before "zz.bad". An
  // empty string means that no key was unknown.
  EXPECT_EQ(FirstUnknownKey({"zz.bad", "aa.bad"}), "aa.bad");
  EXPECT_EQ(FirstUnknownKey({"*"}), "");
  EXPECT_EQ(FirstUnknownKey({}), "");
}

// Keeps "no override" apart from an override with no entries: "{}" gives a map that is present and
// empty, while broken or mixed input gives none at all.
TEST(ParsePermissions, Forms) {
  EXPECT_FALSE(ParsePermissions(std::nullopt).has_value());
  EXPECT_FALSE(ParsePermissions("").has_value());
  EXPECT_FALSE(ParsePermissions("null").has_value());
  EXPECT_FALSE(ParsePermissions("[true]").has_value());
  EXPECT_FALSE(ParsePermissions("{\"a.b\": true, \"c.d\": 1}").has_value());  // never partial
  EXPECT_FALSE(ParsePermissions("{\"a.b\": true").has_value());
  auto empty = ParsePermissions("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto two = ParsePermissions("{\"sales.*\": false, \"sales.pos.create\": true}");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (PermissionMap{{"sales.*", false}, {"sales.pos.create", true}}));
  // The text is written without spaces and in the map's key order, so it need not equal the text
  // that was parsed.
  EXPECT_EQ(PermissionsJSON(two), "{\"sales.*\":false,\"sales.pos.create\":true}");
  EXPECT_FALSE(PermissionsJSON(std::nullopt).has_value());
}

// Compares the whole text, so field order and the null values count as well. The password and
// store memberships are filled in on purpose: if either were written, the comparison would fail.
TEST(UserJSON, KeysAndOptionalValues) {
  User u = MakeUser("gm");
  u.name = "Gina";
  u.email = "gina@example.test";
  u.password = "$2b$10$secret";
  u.created_at = timeutil::TimePoint(std::chrono::seconds(1700000000));
  // 250000 microseconds are a quarter of a second, shown as ".25" without trailing zeros, while
  // the whole second in created_at has no fraction.
  u.updated_at = u.created_at + std::chrono::microseconds(250000);
  u.store_memberships = std::vector<std::pair<int64_t, bool>>{{3, true}};
  EXPECT_EQ(jsonx::ToJSON(u),
            R"({"id":7,"name":"Gina","email":"gina@example.test","email_verified_at":null,)"
            R"("role":"gm","permissions":null,"application_access":"erp","is_active":true,)"
            R"("last_login_at":null,"avatar":null,"created_at":"2023-11-14T22:13:20Z",)"
            R"("updated_at":"2023-11-14T22:13:20.25Z"})");
  // Unset, this key was missing from the text above, whereas the other unset optionals were
  // written as null. Once set, it comes last.
  u.warehouse_id = 4;
  u.permissions = PermissionMap{};
  u.avatar = "a.png";
  const std::string json = jsonx::ToJSON(u);
  EXPECT_NE(json.find(R"("permissions":{},)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("avatar":"a.png",)"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with(R"(,"warehouse_id":4})")) << json;
  EXPECT_EQ(json.find("secret"), std::string::npos);
}

// The input set sorts its keys, and "*" comes before the letters in ASCII, so it leads the output.
TEST(AllGranted, EveryKeyTrueInOrder) {
  EXPECT_EQ(jsonx::ToJSON(AllGranted({"sales.view", "*", "hr.leaves.create"})),
            R"({"*":true,"hr.leaves.create":true,"sales.view":true})");
  EXPECT_EQ(jsonx::ToJSON(AllGranted({})), "{}");
}

}  // namespace
}  // namespace auth

// Roles, the role-permission matrix, users and stores through the mounted
// routes, against a fresh database.
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "internal/auth/catalog.hpp"
#include "internal/system/systemtest_support.hpp"

namespace sysadmin {
namespace {

using testing::AdminDB;
using testing::Answer;

// Builds request bodies and also prints them in failure messages, where they tell which row of a
// table failed.
std::string Body(const boost::json::value& v) { return boost::json::serialize(v); }

// Works on "auditor", a role created new for each test and without grants, so what Grants returns
// for it is the result of the test's own edits.
class Matrix : public AdminDB {
 protected:
  // Returns the stored rows of one role as they are, with patterns such as "sales.*" unexpanded.
  // What a role may do in effect is checked separately through User::Can or a route.
  std::set<std::string> Grants(const std::string& role) {
    std::set<std::string> out;
    for (const auto& r : repo_->RolePermissionMatrix()) {
      if (r.role == role) out.insert(r.permission);
    }
    return out;
  }
  // Grants and revokes share this request; the "allow" member decides, and leaving it out means
  // grant.
  Answer Put(const boost::json::value& body) {
    return Call("PUT", "/api/v1/role-permissions", admin_, Body(body));
  }
  void SetUp() override {
    AdminDB::SetUp();
    if (IsSkipped()) return;
    admin_ = SignIn(AddUser("admin@example.test", "admin"));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // role.
    ASSERT_EQ(Call("POST", "/api/v1/roles", admin_, R"({"name":"auditor"})").status, 201);
  }
  std::string admin_;
};

// One bearer token is used from start to end: 403 before the grant, 200 after it and 403 again
// after the revoke. The change therefore reaches users who are already signed in.
TEST_F(Matrix, GrantAndRevokeTakeEffectAtOnce) {
  std::string auditor = SignIn(AddUser("auditor@example.test", "auditor"));
  EXPECT_EQ(Call("GET", "/api/v1/activity-logs", auditor).status, 403);

  Answer a = Put({{"role", "auditor"}, {"permission", "system.activity-logs.view"}});
  ASSERT_EQ(a.status, 200) << Body(a.body);
  // Without "allow" the code is granted and the answer echoes null.
  EXPECT_EQ(a.Data(), (boost::json::value{{"role", "auditor"},
                                          {"permission", "system.activity-logs.view"},
                                          {"allow", nullptr}}));
  EXPECT_EQ(Call("GET", "/api/v1/activity-logs", auditor).status, 200);

  a = Put({{"role", "auditor"}, {"permission", "system.activity-logs.view"}, {"allow", false}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Data().at("allow"), false);
  EXPECT_EQ(Call("GET", "/api/v1/activity-logs", auditor).status, 403);
  // The revoke removes the row itself; no entry that denies the permission is stored in its place.
  EXPECT_TRUE(Grants("auditor").empty());
}

// The list form is not one transaction. Codes are applied one after another, and those before a
// refused one keep their effect.
TEST_F(Matrix, ListFormStopsAtTheFirstFailure) {
  Answer a = Put({{"role", "auditor"},
                  {"permissions", {"system.stores.view", "system.users.view"}},
                  {"allow", true}});
  ASSERT_EQ(a.status, 200);
  // The answer echoes the list under "permissions", where the single form echoes "permission".
  EXPECT_EQ(a.Data(),
            (boost::json::value{{"role", "auditor"},
                                {"permissions", {"system.stores.view", "system.users.view"}},
                                {"allow", true}}));
  EXPECT_EQ(Grants("auditor"), (std::set<std::string>{"system.stores.view", "system.users.view"}));

  // The first code is granted, the second is refused because the pattern matches nothing, and the
  // third is never reached. The checks below look at all three.
  a = Put({{"role", "auditor"}, {"permissions", {"system.roles.view", "foo.*", "cart.add"}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Message(), "unknown permission \"foo.*\"");
  // The code before the failure stands, and is live already.
  EXPECT_EQ(Grants("auditor"), (std::set<std::string>{"system.roles.view", "system.stores.view",
                                                      "system.users.view"}));
  // A user made by hand with nothing but a role is enough, because Can looks the role up in the
  // matrix held in memory. This tests the live matrix without a request.
  auth::User u;
  u.role = "auditor";
  EXPECT_TRUE(u.Can("system.roles.view"));
  EXPECT_FALSE(u.Can("cart.add"));
}

// Covers two kinds of refusal: bad input from an administrator, and callers whose role may not use
// the editor at all.
TEST_F(Matrix, RefusalsOfTheEditor) {
  struct Case {
    boost::json::value body;
    int status;
    const char* message;
  };
  // The first row has two faults and is answered with the invalid role, so the role is checked
  // before the permission. A pattern that covers no key is as unknown as a misspelt key.
  const Case cases[] = {
      {{{"role", "nobody"}, {"permission", ""}}, 422, "invalid role"},
      {{{"role", "auditor"}, {"permission", "  "}}, 400, "permission is required"},
      {{{"role", "auditor"}, {"permission", "foo.*"}}, 400, "unknown permission \"foo.*\""},
      {{{"role", "auditor"}, {"permission", "no.such.key"}},
       400,
       "unknown permission \"no.such.key\""},
  };
  for (const auto& c : cases) {
    Answer a = Put(c.body);
    EXPECT_EQ(a.status, c.status) << Body(c.body);
    EXPECT_EQ(a.Message(), c.message) << Body(c.body);
  }
  // "*" is accepted although it is no catalogue key, and is stored as it stands.
  EXPECT_EQ(Put({{"role", "auditor"}, {"permission", "*"}}).status, 200);
  EXPECT_TRUE(Grants("auditor").count("*"));

  // Only administrators and owners edit or read the matrix.
  int64_t manager = AddUser("manager@example.test", "store_manager");
  // The override gives this manager the matching permission. The 403 below shows that the editor
  // goes by the role, so a personal permission does not open it.
  pool_->Exec("UPDATE users SET permissions = '{\"system.roles.update\": true}' WHERE id = $1",
              manager);
  std::string bearer = SignIn(manager);
  for (auto method : {"GET", "PUT"}) {
    Answer a = Call(method, "/api/v1/role-permissions", bearer,
                    R"({"role":"auditor","permission":"cart.add"})");
    EXPECT_EQ(a.status, 403) << method;
    EXPECT_EQ(a.Message(), "Forbidden: role unauthorized") << method;
  }
  // No token at all is 401, in contrast to the 403 for a signed-in user of the wrong role.
  EXPECT_EQ(Call("GET", "/api/v1/role-permissions", "").status, 401);
}

// Rows can only grant, so a key cannot be taken out of a pattern by adding a row. The pattern is
// replaced by the exact keys that remain.
TEST_F(Matrix, RevokingUnderAPattern) {
  // The expected keys come from the catalogue itself, so a new sales permission does not break the
  // test.
  std::set<std::string> sales_keys;
  for (const auto& k : auth::CatalogKeys()) {
    if (k.starts_with("sales.")) sales_keys.insert(k);
  }
  // Returns the sales keys that the predicate does not match, which is what should be left after
  // those keys are revoked.
  auto without = [&](auto pred) {
    std::set<std::string> out;
    for (const auto& k : sales_keys) {
      if (!pred(k)) out.insert(k);
    }
    return out;
  };

  // A key under the only pattern: the pattern becomes its keys, less that one.
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "sales.*"}}).status, 200);
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "sales.pos.create"}, {"allow", false}}).status,
            200);
  // "sales.*" must no longer be among the rows: left beside the exact keys, it would go on
  // granting the revoked one.
  EXPECT_EQ(Grants("auditor"),
            without([](const std::string& k) { return k == "sales.pos.create"; }));
  auth::User u;
  u.role = "auditor";
  EXPECT_FALSE(u.Can("sales.pos.create"));
  EXPECT_TRUE(u.Can("sales.sales-orders.view"));

  // A pattern under a wider pattern: nothing it covers is granted again.
  ASSERT_EQ(Call("POST", "/api/v1/roles", admin_, R"({"name":"reviewer"})").status, 201);
  ASSERT_EQ(Put({{"role", "reviewer"}, {"permission", "sales.*"}}).status, 200);
  // The revoked code is itself a pattern here, so every key below "sales.returns." has to be left
  // out when "sales.*" is expanded.
  ASSERT_EQ(Put({{"role", "reviewer"}, {"permission", "sales.returns.*"}, {"allow", false}}).status,
            200);
  EXPECT_EQ(Grants("reviewer"),
            without([](const std::string& k) { return k.starts_with("sales.returns."); }));
  u.role = "reviewer";
  EXPECT_FALSE(u.Can("sales.returns.create"));
  EXPECT_FALSE(u.Can("sales.returns.view"));
  EXPECT_TRUE(u.Can("sales.pos.create"));

  // Granting a pattern keeps the exact rows it covers.
  ASSERT_EQ(Put({{"role", "reviewer"}, {"permission", "sales.*"}}).status, 200);
  // The exact rows of the earlier expansion stay beside the pattern. They matter later: revoking
  // "sales.*" alone would leave them in force, as the next test shows for another role.
  EXPECT_TRUE(Grants("reviewer").count("sales.pos.create"));
  EXPECT_TRUE(Grants("reviewer").count("sales.*"));
}

TEST_F(Matrix, RevokingWithoutACoveringPattern) {
  // The pattern row alone goes; an exact row it covered stays.
  ASSERT_EQ(Put({{"role", "hr_manager"}, {"permission", "hr.*"}, {"allow", false}}).status, 200);
  // These rows come with the fresh database, apart from the revoked "hr.*". A change to the seeded
  // grants of hr_manager has to be repeated here.
  EXPECT_EQ(Grants("hr_manager"),
            (std::set<std::string>{"dashboard.view", "hr.payrolls.pay", "support.tickets.create",
                                   "support.tickets.manage", "support.tickets.view"}));
  auth::User u;
  u.role = "hr_manager";
  // Still allowed through its own exact row, whereas hr.leaves.approve was covered by the pattern
  // alone and is lost with it.
  EXPECT_TRUE(u.Can("hr.payrolls.pay"));
  EXPECT_FALSE(u.Can("hr.leaves.approve"));

  // "*" is never expanded or removed by a revoke.
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "*"}}).status, 200);
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "cart.add"}, {"allow", false}}).status, 200);
  // The revoke answers 200 but changes nothing, so the role still holds cart.add through "*".
  EXPECT_EQ(Grants("auditor"), (std::set<std::string>{"*"}));

  // A code the role never held: nothing changes.
  auto before = Grants("employee");
  ASSERT_EQ(Put({{"role", "employee"}, {"permission", "cart.add"}, {"allow", false}}).status, 200);
  EXPECT_EQ(Grants("employee"), before);
}

TEST_F(Matrix, ViewShowsEveryRole) {
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "cart.*"}}).status, 200);
  // Inserted directly because the route refuses unknown roles. It stands for grants whose role has
  // no entry in the roles table.
  pool_->Exec("INSERT INTO role_permissions (role, permission) VALUES ('ghost', 'cart.add')");
  Answer a = Call("GET", "/api/v1/role-permissions", admin_);
  ASSERT_EQ(a.status, 200);
  const auto& eff = a.Data().at("effective").as_object();
  // The effective view lists the pattern together with each key it covers. A new cart permission
  // in the catalogue would add an entry here.
  EXPECT_EQ(eff.at("auditor"),
            (boost::json::value{{"cart.*", true}, {"cart.add", true}, {"cart.checkout", true}}));
  EXPECT_TRUE(eff.contains("ghost"));
  EXPECT_EQ(eff.at("owner").as_object().size(), 9u);
  // Compared with the catalogue's own size, so adding a group needs no change here.
  EXPECT_EQ(Call("GET", "/api/v1/permissions", admin_).Data().at("groups").as_array().size(),
            auth::Catalog().groups.size());
}

// ---- Roles

TEST_F(AdminDB, RoleNamesAndConflicts) {
  std::string admin = SignIn(AddUser("admin@example.test", "admin"));
  // The name is sent exactly as written, so blanks and capitals reach the route's checks.
  struct Case {
    const char* name;
    int status;
    const char* message;  // nullptr: created
  };
  // The order counts: the second row conflicts with the role created by the first. "Admin" already
  // fails the pattern because of its capital, while "admin" fits the pattern and is refused as a
  // builtin role.
  const Case cases[] = {
      {"store_admin", 201, nullptr},
      {"store_admin", 409, "role \"store_admin\" already exists: role already exists"},
      {"Admin", 422,
       "role \"Admin\" must match ^[a-z][a-z0-9_]*$ and be at most 32 characters: invalid role "
       "name"},
      {"admin", 422, "role \"admin\" is a builtin role: builtin role"},
      {"   ", 422, "role name is required"},
  };
  for (const auto& c : cases) {
    Answer a = Call("POST", "/api/v1/roles", admin, Body({{"name", c.name}}));
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.message) {
      EXPECT_EQ(a.Message(), c.message);
    } else {
      EXPECT_EQ(a.Data().at("name"), c.name);
      // A created role's answer has no "builtin" member at all, rather than one set to false.
      EXPECT_FALSE(a.Data().as_object().contains("builtin"));
    }
  }

  // Built-in roles are neither renamed nor deleted; unknown ids are 404.
  Answer a = Call("PUT", "/api/v1/roles/1", admin, R"({"name":"boss"})");
  // The ids 1 and 8 used here belong to "admin" and "cashier" in a fresh database, as the two
  // messages confirm. A different seeding order would break these checks.
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.Message(), "role \"admin\" is a builtin role and cannot be renamed: builtin role");
  a = Call("DELETE", "/api/v1/roles/8", admin);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.Message(), "role \"cashier\" is a builtin role and cannot be deleted: builtin role");
  EXPECT_EQ(Call("PUT", "/api/v1/roles/9999", admin, R"({"name":"boss"})").status, 404);
  // An id that is not a number is answered like an unknown one, with 404 and not as bad input.
  EXPECT_EQ(Call("PUT", "/api/v1/roles/abc", admin, R"({"name":"boss"})").status, 404);
  EXPECT_EQ(Call("DELETE", "/api/v1/roles/9999", admin).status, 404);

  // Only admin and owner write roles.
  std::string gm = SignIn(AddUser("gm@example.test", "gm"));
  a = Call("POST", "/api/v1/roles", gm, R"({"name":"helper"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.Message(), "Forbidden: role unauthorized");
}

// The role's name is what ties users and grants to it, so a rename has to change all three tables
// and the matrix in memory.
TEST_F(AdminDB, RenameCarriesUsersAndGrants) {
  std::string admin = SignIn(AddUser("admin@example.test", "admin"));
  Answer created = Call("POST", "/api/v1/roles", admin, R"({"name":"promotor"})");
  ASSERT_EQ(created.status, 201);
  int64_t id = created.Data().at("id").as_int64();
  // The grant gives the rename something to carry along; the store list serves as the probe for it
  // before and after.
  ASSERT_EQ(Call("PUT", "/api/v1/role-permissions", admin,
                 R"({"role":"promotor","permission":"system.stores.view"})")
                .status,
            200);
  int64_t member = AddUser("promo@example.test", "promotor");
  std::string promo = SignIn(member);
  EXPECT_EQ(Call("GET", "/api/v1/stores", promo).status, 200);

  // The same name: nothing written.
  Answer same = Call("PUT", "/api/v1/roles/" + std::to_string(id), admin, R"({"name":"promotor"})");
  ASSERT_EQ(same.status, 200);
  // An equal timestamp shows that the row was not touched, since an update would have moved it.
  EXPECT_EQ(same.Data().at("updated_at"), created.Data().at("updated_at"));

  Answer renamed =
      Call("PUT", "/api/v1/roles/" + std::to_string(id), admin, R"({"name":"field_promotor"})");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.Data().at("name"), "field_promotor");
  // Read through the repository to show that the user's stored role changed along with the role's
  // own row.
  EXPECT_EQ(repo_->UserByID(member).role, "field_promotor");
  // No grant may stay under the old name; a role created later as "promotor" would pick it up.
  EXPECT_EQ(Count("SELECT count(*) FROM role_permissions WHERE role = 'promotor'"), 0);
  // The user keeps the permission: the matrix was rebuilt with the new code.
  EXPECT_EQ(Call("GET", "/api/v1/stores", SignIn(member)).status, 200);
}

TEST_F(AdminDB, DeleteOnlyWhenNobodyHoldsTheRole) {
  std::string admin = SignIn(AddUser("admin@example.test", "admin"));
  int64_t id =
      Call("POST", "/api/v1/roles", admin, R"({"name":"temp"})").Data().at("id").as_int64();
  ASSERT_EQ(
      Call("PUT", "/api/v1/role-permissions", admin, R"({"role":"temp","permission":"cart.add"})")
          .status,
      200);
  // The holder is inactive on purpose: a user who is switched off still counts as holding the role
  // and blocks its deletion.
  int64_t holder = AddUser("temp@example.test", "temp", /*active=*/false);

  Answer a = Call("DELETE", "/api/v1/roles/" + std::to_string(id), admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "role \"temp\" is still assigned to 1 user(s): in use");

  // Moving the only holder to another role lifts the refusal, and the same request then succeeds.
  pool_->Exec("UPDATE users SET role = 'employee' WHERE id = $1", holder);
  EXPECT_EQ(Call("DELETE", "/api/v1/roles/" + std::to_string(id), admin).status, 204);
  EXPECT_EQ(Count("SELECT count(*) FROM role_permissions WHERE role = 'temp'"), 0);
  // A new role of the same name starts without grants.
  ASSERT_EQ(Call("POST", "/api/v1/roles", admin, R"({"name":"temp"})").status, 201);
  // Can is asked as well as the table, because an entry left in the in-memory matrix would give
  // the new role the old one's permission.
  auth::User u;
  u.role = "temp";
  EXPECT_FALSE(u.Can("cart.add"));
}

// ---- Users

class Users : public AdminDB {
 protected:
  // Sets up two points of view on the same users: an administrator who sees everyone, and a
  // manager who is bound to store A but may use the user routes.
  void SetUp() override {
    AdminDB::SetUp();
    if (IsSkipped()) return;
    admin_id_ = AddUser("admin@example.test", "admin");
    admin_ = SignIn(admin_id_);
    store_a_ = AddStore("A");
    store_b_ = AddStore("B");
    manager_id_ = AddUser("manager@example.test", "store_manager");
    AddMember(store_a_, manager_id_);
    // Store managers hold no user administration by default.
    pool_->Exec(
        "UPDATE users SET permissions = '{\"system.users.view\": true, \"system.users.create\": "
        "true, \"system.users.update\": true}' WHERE id = $1",
        manager_id_);
    manager_ = SignIn(manager_id_);
  }
  // Collects a set, so the comparisons do not depend on the order of the list.
  std::set<std::string> Emails(const Answer& a) {
    std::set<std::string> out;
    for (const auto& u : a.Data().as_array()) out.insert(std::string(u.at("email").as_string()));
    return out;
  }
  // Gives the route of one user, not a user; the stored type is always written auth::User in this
  // fixture's tests.
  std::string User(int64_t id) { return "/api/v1/users/" + std::to_string(id); }

  int64_t admin_id_ = 0, manager_id_ = 0, store_a_ = 0, store_b_ = 0;
  std::string admin_, manager_;
};

// Two limits act on a scoped caller: the stores it belongs to and the roles it may assign. The
// three users are placed so that one passes both and the others each fail one.
TEST_F(Users, StoreScopeAndAssignableRoles) {
  int64_t cashier_a = AddUser("cashier.a@example.test", "cashier");
  AddMember(store_a_, cashier_a);
  int64_t cashier_b = AddUser("cashier.b@example.test", "cashier");
  AddMember(store_b_, cashier_b);
  int64_t sales_a = AddUser("sales.a@example.test", "sales");
  AddMember(store_a_, sales_a);

  Answer a = Call("GET", "/api/v1/users", manager_);
  ASSERT_EQ(a.status, 200);
  // The cashier of store B is missing because of its store. The sales user is missing because of
  // its role, although it is a member of store A.
  EXPECT_EQ(Emails(a), (std::set<std::string>{"cashier.a@example.test", "manager@example.test"}));
  // The counts keep to the same limits as the list: 2 of the 5 users that exist at this point.
  EXPECT_EQ(a.body.at("meta").at("module_counts"),
            (boost::json::value{{"all", 2}, {"erp", 1}, {"pos", 1}, {"b2b", 0}}));

  EXPECT_EQ(Call("GET", User(cashier_a), manager_).status, 200);
  Answer outside = Call("GET", User(cashier_b), manager_);
  // A user of another store is answered as not found, so the manager does not learn that the id
  // exists.
  EXPECT_EQ(outside.status, 404);
  EXPECT_EQ(outside.Message(), "Not found");
  // A user in scope but of a role outside the manager's row cannot be managed.
  a = Call("PUT", User(sales_a), manager_, R"({"name":"Renamed"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.Message(), "you may not assign that role");
  // Not even the manager's own record.
  EXPECT_EQ(Call("PUT", User(manager_id_), manager_, R"({"name":"Me"})").Message(),
            "you may not assign that role");

  // A scoped creator makes the new user a member of its stores.
  a = Call(
      "POST", "/api/v1/users", manager_,
      R"({"name":"New Till","email":"till@example.test","password":"Till-pass-9","role":"cashier"})");
  ASSERT_EQ(a.status, 201) << Body(a.body);
  // The request names no application access; the answer shows the one that goes with the cashier
  // role.
  EXPECT_EQ(a.Data().at("application_access"), "pos");
  int64_t till = a.Data().at("id").as_int64();
  // The membership was not asked for in the body. Without it the new cashier would belong to no
  // store, and a user without a store is platform-wide.
  EXPECT_EQ(Count("SELECT count(*) FROM store_users WHERE user_id = " + std::to_string(till) +
                  " AND store_id = " + std::to_string(store_a_)),
            1);
  a = Call(
      "POST", "/api/v1/users", manager_,
      R"({"name":"Seller","email":"seller@example.test","password":"Sell-pass-9","role":"sales"})");
  // Refused for the role alone: the manager may create users, but not with "sales".
  EXPECT_EQ(a.status, 403);
  // Granting through overrides is for administrators; denying is not.
  a = Call(
      "POST", "/api/v1/users", manager_,
      R"({"name":"T2","email":"t2@example.test","password":"Till-pass-9","role":"cashier","permissions":{"cart.add":true}})");
  EXPECT_EQ(a.status, 403);
  a = Call(
      "POST", "/api/v1/users", manager_,
      R"({"name":"T3","email":"t3@example.test","password":"Till-pass-9","role":"cashier","permissions":{"cart.add":false}})");
  EXPECT_EQ(a.status, 201);

  // The platform-wide administrator sees everyone.
  a = Call("GET", "/api/v1/users?per_page=100", admin_);
  // Seven are the administrator, the manager, two cashiers, one sales user, the new till user and
  // T3. The refused Seller and T2 left nothing behind.
  EXPECT_EQ(a.Data().as_array().size(), 7u);
}

// Each row of the table is refused and changes nothing, so the rows are independent of each other.
// The sections after it use the same target for valid changes.
TEST_F(Users, FormRules) {
  int64_t target = AddUser("target@example.test", "employee");
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    int status;
    const char* message;
  };
  // A null "permissions" counts as not sent. The password "password" has the required 8 characters
  // and fails only as too common. Administrators cannot set their own is_active even to the value
  // it already has. The empty password is reported even though the address, apart from its case,
  // is already taken.
  const Case cases[] = {
      {"PUT", User(target), "{}", 422, "nothing to update"},
      {"PUT", User(target), R"({"permissions":null})", 422, "nothing to update"},
      {"PUT", User(target), R"({"role":"nobody"})", 422, "invalid role"},
      {"PUT", User(target), R"({"password":"short"})", 422,
       "password must be at least 8 characters"},
      {"PUT", User(target), R"({"password":"password"})", 400,
       "password is too common or too simple to be allowed"},
      {"PUT", User(target), R"({"permissions":{"nope.nothing":false}})", 400,
       "unknown permission \"nope.nothing\""},
      {"PUT", User(target), R"({"email":"admin@example.test"})", 409, "Email already registered"},
      {"PUT", User(admin_id_), R"({"is_active":true})", 403,
       "you cannot change your own role or active status"},
      {"DELETE", User(admin_id_), "", 403, "you cannot delete your own account"},
      {"POST", User(admin_id_) + "/toggle", "", 403,
       "you cannot change your own role or active status"},
      {"POST", "/api/v1/users",
       R"({"name":"x","email":"bad","password":"Abcdef-12","role":"employee"})", 422,
       "invalid email"},
      {"POST", "/api/v1/users",
       R"({"name":" ","email":"a@b.c","password":"Abcdef-12","role":"employee"})", 400,
       "name is required"},
      {"POST", "/api/v1/users",
       R"({"name":"x","email":"TARGET@example.test","password":"","role":"employee"})", 422,
       "password must be at least 8 characters"},
      {"GET", "/api/v1/users/abc", "", 404, "Not found"},
  };
  for (const auto& c : cases) {
    Answer a = Call(c.method, c.path, admin_, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(a.Message(), c.message) << c.method << " " << c.path << " " << c.body;
  }

  // Overrides: an empty object clears them.
  Answer a = Call("PUT", User(target), admin_, R"({"permissions":{"cart.add":true}})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Data().at("permissions"), (boost::json::value{{"cart.add", true}}));
  // An empty object is a real change that clears the overrides, unlike the null in the table
  // above, which leaves nothing to update.
  a = Call("PUT", User(target), admin_, R"({"permissions":{}})");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.Data().at("permissions").as_object().empty());

  // Paging: the default and the bound.
  for (int i = 0; i < 16; ++i) AddUser("bulk" + std::to_string(i) + "@example.test", "employee");
  // A size of 0 falls back to the default of 15 and 1000 is cut to 100. The answer reports the
  // size that was applied, not the one requested.
  for (auto [query, per_page] : std::vector<std::pair<std::string, int>>{
           {"", 15}, {"?per_page=1000", 100}, {"?per_page=0", 15}, {"?per_page=100", 100}}) {
    a = Call("GET", "/api/v1/users" + query, admin_);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page"), per_page) << query;
  }
}

// Here only the status is compared. The point is that a member of the wrong JSON type is refused
// as bad input and is neither ignored nor converted.
TEST_F(Users, FormMembersOfTheWrongType) {
  int64_t target = AddUser("target@example.test", "employee");
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    int status;
  };
  // The single 200 row marks the border: inside "permissions" a value may be true, false or null,
  // and a pattern may serve as key. One bad value spoils the whole object, even beside a good one.
  const Case cases[] = {
      {"PUT", User(target), R"({"permissions":[]})", 400},
      {"PUT", User(target), R"({"permissions":true})", 400},
      {"PUT", User(target), R"({"permissions":{"cart.add":1}})", 400},
      {"PUT", User(target), R"({"permissions":{"cart.add":true,"cart.view":"yes"}})", 400},
      {"PUT", User(target), R"({"name":5,"permissions":{"cart.add":1}})", 400},
      {"PUT", User(target), R"({"is_active":"yes"})", 400},
      {"PUT", User(target), R"({"role":["employee"]})", 400},
      {"PUT", User(target), R"([1])", 400},
      {"PUT", User(target), R"({"permissions":{"cart.add":null,"sales.*":true}})", 200},
      {"POST", "/api/v1/users",
       R"({"name":"x","email":"n@b.c","password":"Abcdef-12","role":"employee","permissions":"x"})",
       400},
      {"POST", "/api/v1/stores", R"({"code":"S9","name":"T","longitude":true})", 400},
      {"POST", "/api/v1/stores", R"({"code":"S9","name":"T","latitude":{}})", 400},
      {"POST", "/api/v1/stores", R"({"code":7,"name":"T","latitude":"x"})", 400},
  };
  for (const auto& c : cases) {
    Answer a = Call(c.method, c.path, admin_, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body;
  }
}

// Application access is normally given by the role but can be set for one account. Such a setting
// has to survive edits that do not change the role.
TEST_F(Users, KeepsAnAccountsOwnAccessWhileTheRoleStays) {
  int64_t driver = AddUser("driver@example.test", "employee");
  int64_t till = AddUser("till@example.test", "sales");
  // Both values are set directly and are meant to differ from what the role gives; otherwise
  // keeping the access and deriving it again would look the same.
  auth::SetUserApplicationAccess(*pool_, "driver", driver);
  auth::SetUserApplicationAccess(*pool_, "pos", till);

  EXPECT_EQ(
      Call("PUT", User(driver), admin_, R"({"name":"Driver One"})").Data().at("application_access"),
      "driver");
  // The role is sent but is the one already held, so it is no change and the access stays "pos". A
  // form that always submits every field thus does no harm.
  EXPECT_EQ(Call("PUT", User(till), admin_, R"({"name":"Till One","role":"sales"})")
                .Data()
                .at("application_access"),
            "pos");
  EXPECT_EQ(auth::GetApplicationAccess(*pool_, driver), "driver");
  // A new role takes the role's access.
  EXPECT_EQ(Call("PUT", User(till), admin_, R"({"role":"gm"})").Data().at("application_access"),
            "erp");
  // Checked in the table as well as in the answer, because a reply could show the role's access
  // without it being stored.
  EXPECT_EQ(auth::GetApplicationAccess(*pool_, till), "erp");
}

// Separates two events: switching an account off blocks its tokens for as long as it is off,
// whereas a new password deletes them.
TEST_F(Users, DeactivationRefusesSessionsAndOnlyANewPasswordEndsThem) {
  int64_t clerk = AddUser("clerk@example.test", "employee");
  std::string bearer = SignIn(clerk);
  // A second session whose token is not needed; it is there so that the counts cover every session
  // and not just the one in use.
  SignIn(clerk);
  const std::string tokens =
      "SELECT count(*) FROM personal_access_tokens WHERE tokenable_id = " + std::to_string(clerk);
  ASSERT_EQ(Count(tokens), 2);
  ASSERT_EQ(Call("GET", "/api/v1/auth/me", bearer).status, 200);

  // Switched off, by toggle or by PUT: the same token is refused with the
  // reason, and works again once the user is back on.
  struct Step {
    const char* method;
    std::string suffix;
    const char* body;
  };
  // Each pair switches off and then on again, so the clerk is active at the start of every pass,
  // whichever route is used.
  const std::pair<Step, Step> off_on[] = {
      {{"POST", "/toggle", ""}, {"POST", "/toggle", ""}},
      {{"PUT", "", R"({"is_active":false})"}, {"PUT", "", R"({"is_active":true})"}},
  };
  for (const auto& [off, on] : off_on) {
    SCOPED_TRACE(std::string(off.method) + off.suffix);
    Answer a = Call(off.method, User(clerk) + off.suffix, admin_, off.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.Data().at("is_active"), false);
    // The tokens are still stored. The refusal comes from the user's state at the time of the
    // request, which is why the same bearer works again later.
    EXPECT_EQ(Count(tokens), 2);
    Answer me = Call("GET", "/api/v1/auth/me", bearer);
    // The status is 403 with a code of its own and not 401, so a client can tell a disabled
    // account from an expired sign-in.
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(me.Code(), "ACCOUNT_DISABLED");
    EXPECT_EQ(me.Message(), "Akun Anda telah dinonaktifkan");

    ASSERT_EQ(Call(on.method, User(clerk) + on.suffix, admin_, on.body).Data().at("is_active"),
              true);
    EXPECT_EQ(Call("GET", "/api/v1/auth/me", bearer).status, 200);
  }
  EXPECT_EQ(Call("POST", User(clerk) + "/toggle", admin_).Data().at("application_access"), "");
  // The call before switched the clerk off; this one switches it on again, so the steps below
  // start from an active user.
  ASSERT_EQ(Call("POST", User(clerk) + "/toggle", admin_).status, 200);

  // A name change leaves sessions alone; a new password ends every one.
  ASSERT_EQ(Call("PUT", User(clerk), admin_, R"({"name":"Clerk"})").status, 200);
  EXPECT_EQ(Count(tokens), 2);
  ASSERT_EQ(Call("PUT", User(clerk), admin_, R"({"password":"N3w-Secret-pass"})").status, 200);
  EXPECT_EQ(Count(tokens), 0);
  // Now 401, because the token no longer exists. The account itself is active, otherwise this
  // could be mistaken for the refusal above.
  EXPECT_EQ(Call("GET", "/api/v1/auth/me", bearer).status, 401);
}

// The requests come from an owner because administrators are refused changes to their own role or
// status before this rule would apply.
TEST_F(Users, TheLastActiveAdministratorStays) {
  int64_t owner = AddUser("owner@example.test", "owner");
  std::string as_owner = SignIn(owner);
  struct Case {
    const char* method;
    std::string suffix;
    const char* body;
  };
  // Four ways to lose the last administrator. Even a change to "owner" is refused, so active
  // owners do not count as administrators for this rule.
  const Case refusals[] = {
      {"PUT", "", R"({"role":"owner"})"},
      {"PUT", "", R"({"is_active":false})"},
      {"POST", "/toggle", ""},
      {"DELETE", "", ""},
  };
  for (const auto& c : refusals) {
    Answer a = Call(c.method, User(admin_id_) + c.suffix, as_owner, c.body);
    EXPECT_EQ(a.status, 403) << c.method << c.suffix << c.body;
    EXPECT_EQ(a.Message(), "cannot demote, deactivate or delete the last active admin");
  }
  // With a second active administrator the first can go.
  int64_t second = AddUser("second@example.test", "admin");
  // The same request as in the second refusal above; the only difference is the second active
  // administrator.
  EXPECT_EQ(Call("PUT", User(admin_id_), as_owner, R"({"is_active":false})").status, 200);
  // An inactive administrator can always be switched back on.
  EXPECT_EQ(Call("POST", User(admin_id_) + "/toggle", as_owner).status, 200);
  // This works because the toggle just before made the first administrator active again. Without
  // it, second would be the last one.
  EXPECT_EQ(Call("DELETE", User(second), as_owner).status, 204);
}

// Two changes, each allowed on its own, hit the only two administrators at the same time. Both
// would succeed if each counted the other one as still active.
TEST_F(Users, ConcurrentDemotionsLeaveAnAdministrator) {
  std::string as_owner = SignIn(AddUser("owner@example.test", "owner"));
  for (int round = 0; round < 5; ++round) {
    int64_t first = AddUser("first" + std::to_string(round) + "@example.test", "admin");
    // From here on exactly two administrators are active: admin_id_ and first.
    std::vector<std::pair<std::string, std::string>> changes = {{"PUT", R"({"role":"gm"})"},
                                                                {"POST", ""}};
    // Odd rounds swap the two changes, so both the demotion and the toggle are tried on either
    // administrator.
    if (round % 2 == 1) std::swap(changes[0], changes[1]);
    // Both threads raise these counters, hence the atomics. Any other status is counted in neither
    // and makes the checks after the join fail.
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    int64_t targets[] = {admin_id_, first};
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop goes on while the thread runs. The other
      // locals are captured by reference and outlive the threads, which are joined in the same
      // round.
      threads.emplace_back([&, i] {
        std::string path = User(targets[i]) + (changes[i].first == "POST" ? "/toggle" : "");
        Answer a = Call(changes[i].first, path, as_owner, changes[i].second);
        if (a.status == 200) {
          ++ok;
        } else if (a.status == 403) {
          ++refused;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 1) << "round " << round;
    // Read from the database, so the rule is checked on the stored result and not just on the two
    // answers.
    EXPECT_EQ(repo_->CountActiveAdmins(), 1) << "round " << round;
    // Restore two administrators for the next round.
    pool_->Exec("UPDATE users SET role = 'admin', is_active = true WHERE id = $1", admin_id_);
    // This round's second administrator is retired for good. Together with the one created next,
    // admin_id_ again makes exactly two.
    pool_->Exec("UPDATE users SET role = 'gm', is_active = false WHERE id = $1", first);
  }
}

// A log entry that refers to the user is enough to block the deletion, which is answered as a
// conflict. An unknown id gives 404.
TEST_F(Users, DeletingAUserWithHistory) {
  int64_t clerk = AddUser("clerk@example.test", "employee");
  pool_->Exec("INSERT INTO activity_logs (user_id, module, action) VALUES ($1, 'x', 'post')",
              clerk);
  Answer a = Call("DELETE", User(clerk), admin_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "in use");
  EXPECT_EQ(Call("DELETE", User(9999), admin_).status, 404);
}

// ---- Stores

class Stores : public AdminDB {
 protected:
  // The administrator belongs to no store and so is not limited to any. The token is used for all
  // the setup that goes through the routes.
  void SetUp() override {
    AdminDB::SetUp();
    // The base SetUp may skip the test, but that only ends the base function; the derived one has
    // to stop by itself.
    if (IsSkipped()) return;
    admin_ = SignIn(AddUser("admin@example.test", "admin"));
  }
  Answer Create(const boost::json::value& body) {
    return Call("POST", "/api/v1/stores", admin_, Body(body));
  }
  // Gives the name and the active flag, or nothing when the row was deleted. The delete tests need
  // all three states: gone, active and switched off.
  std::optional<std::pair<std::string, bool>> Warehouse(int64_t id) {
    auto r = pool_->Query("SELECT name, is_active FROM warehouses WHERE id = $1", id);
    if (r.Rows() == 0) return std::nullopt;
    return std::make_pair(r.String(0, 0), r.Bool(0, 1));
  }
  std::string admin_;
};

// Checks the store in the answer and its warehouse in the table. Name, code and address of the
// warehouse are all taken from the store.
TEST_F(Stores, CreatedWithItsOwnWarehouse) {
  Answer a = Create({{"code", " S01 "},
                     {"name", "Toko Satu"},
                     {"address", "Jl. Satu"},
                     {"phone", "  "},
                     {"latitude", "-6.2"},
                     {"longitude", 106.8}});
  ASSERT_EQ(a.status, 201) << Body(a.body);
  const auto& s = a.Data();
  // The store's code keeps its blanks, while the warehouse code checked below is made from the
  // trimmed form.
  EXPECT_EQ(s.at("code"), " S01 ");
  EXPECT_EQ(s.at("phone"), nullptr);
  EXPECT_EQ(s.at("is_active"), true);
  EXPECT_EQ(s.at("latitude"), "-6.2");
  EXPECT_EQ(s.at("longitude"), "106.8");
  EXPECT_EQ(s.at("location_note"), nullptr);
  int64_t wh = s.at("warehouse_id").as_int64();
  auto r =
      pool_->QueryRow("SELECT code, name, address, is_active FROM warehouses WHERE id = $1", wh);
  EXPECT_EQ(r.String(0), "WH-S01");
  EXPECT_EQ(r.String(1), "Toko Satu - Gudang");
  EXPECT_EQ(r.OptionalString(2), "Jl. Satu");
  EXPECT_TRUE(r.Bool(3));

  // warehouse_id 0 creates one; a given one is linked without creating any.
  int64_t before = Count("SELECT count(*) FROM warehouses");
  ASSERT_EQ(Create({{"code", "S02"}, {"name", "Dua"}, {"warehouse_id", 0}}).status, 201);
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), before + 1);
  a = Create({{"code", "S03"}, {"name", "Tiga"}, {"warehouse_id", wh}});
  // Linking an existing warehouse does not ask for it to be free: the first store still uses this
  // one.
  ASSERT_EQ(a.status, 201);
  EXPECT_EQ(a.Data().at("warehouse_id"), wh);
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), before + 1);
}

// Looks for warehouses left over from refused creates. The first part fails at the store's own
// insert, the table covers bad input and a missing reference.
TEST_F(Stores, AFailedCreateLeavesNothing) {
  ASSERT_EQ(Create({{"code", "DUP"}, {"name", "One"}}).status, 201);
  int64_t warehouses = Count("SELECT count(*) FROM warehouses");
  // The warehouse code is free again, the store code is not: the warehouse
  // inserted for the second store must not outlive the refusal.
  pool_->Exec("UPDATE warehouses SET code = 'WH-DUP-OLD' WHERE code = 'WH-DUP'");
  Answer a = Create({{"code", "DUP"}, {"name", "Two"}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "conflict");
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), warehouses);

  struct Case {
    boost::json::value body;
    int status;
    const char* message;
  };
  // A code of blanks counts as missing, and coordinates are held to their ranges whether sent as
  // number or string. The last two rows cover a code of 18 letters and a warehouse that does not
  // exist.
  const Case cases[] = {
      {{{"code", " "}, {"name", "x"}}, 400, "store code and name are required"},
      {{{"code", "X1"}, {"name", "x"}, {"latitude", 90.5}},
       400,
       "latitude must be between -90 and 90, longitude between -180 and 180"},
      {{{"code", "X2"}, {"name", "x"}, {"longitude", "-180.0001"}},
       400,
       "latitude must be between -90 and 90, longitude between -180 and 180"},
      {{{"code", "X3"}, {"name", "x"}, {"latitude", "north"}},
       400,
       "Field \"latitude\" has the wrong type."},
      {{{"code", "ABCDEFGHIJKLMNOPQR"}, {"name", "x"}},
       400,
       "One of the submitted values is too long."},
      {{{"code", "X4"}, {"name", "x"}, {"warehouse_id", 999999}},
       400,
       "A referenced record does not exist."},
  };
  for (const auto& c : cases) {
    Answer r = Create(c.body);
    EXPECT_EQ(r.status, c.status) << Body(c.body);
    EXPECT_EQ(r.Message(), c.message) << Body(c.body);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), warehouses);
}

TEST_F(Stores, WarehouseNameIsCutOnACharacterBoundary) {
  // 254 bytes, then a two-byte character that would straddle byte 255.
  std::string name = std::string(245, 'n') + "\xC3\xA9";
  // The limit is counted in bytes: 247 for the name plus 9 for the suffix are 256, so one byte has
  // to go.
  Answer a = Create({{"code", "LONG"}, {"name", name}});
  ASSERT_EQ(a.status, 201) << Body(a.body);
  auto wh = Warehouse(a.Data().at("warehouse_id").as_int64());
  ASSERT_TRUE(wh);
  std::string want = name + " - Gudang";  // 256 bytes
  want = want.substr(0, 255);             // ends inside nothing: " - Gudan"
  EXPECT_EQ(wh->first, want);

  std::string straddle = std::string(254, 'n') + "\xC3\xA9";
  a = Create({{"code", "LONG2"}, {"name", straddle}});
  ASSERT_EQ(a.status, 201) << Body(a.body);
  // The name alone has 256 bytes. A plain cut at 255 would leave half a character, so the result
  // ends before it, at 254.
  EXPECT_EQ(Warehouse(a.Data().at("warehouse_id").as_int64())->first, std::string(254, 'n'));
}

TEST_F(Stores, UpdateClearsWhatIsLeftOut) {
  int64_t id = Create({{"code", "U1"}, {"name", "Upd"}, {"address", "Jl"}, {"is_active", false}})
                   .Data()
                   .at("id")
                   .as_int64();
  Answer a = Call("PUT", "/api/v1/stores/" + std::to_string(id), admin_,
                  R"({"code":"U1","name":"Updated","warehouse_id":12345})");
  ASSERT_EQ(a.status, 200) << Body(a.body);
  EXPECT_EQ(a.Data().at("address"), nullptr);
  // The request does not send is_active, and the store stays inactive as created. A default of
  // true would have reopened it.
  EXPECT_EQ(a.Data().at("is_active"), false);
  EXPECT_EQ(a.Data().at("name"), "Updated");
  EXPECT_NE(a.Data().at("warehouse_id"), 12345);
}

// The store and its warehouse are handled as one unit: either both steps take effect or neither
// does.
TEST_F(Stores, DeleteRetiresTheWarehouseInTheSameTransaction) {
  // Its own warehouse without history: both go.
  Answer a = Create({{"code", "D1"}, {"name", "Del"}});
  int64_t id = a.Data().at("id").as_int64();
  int64_t wh = a.Data().at("warehouse_id").as_int64();
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(id), admin_).status, 204);
  EXPECT_FALSE(Warehouse(wh));
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(id), admin_).status, 404);

  // A warehouse another store still uses is left alone.
  a = Create({{"code", "D2"}, {"name", "Shared"}});
  int64_t shared_wh = a.Data().at("warehouse_id").as_int64();
  int64_t keeper = Create({{"code", "D3"}, {"name", "Keeper"}, {"warehouse_id", shared_wh}})
                       .Data()
                       .at("id")
                       .as_int64();
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(a.Data().at("id").as_int64()), admin_)
                .status,
            204);
  // The first store is gone, but the warehouse remains active under the name it got from that
  // store.
  EXPECT_EQ(Warehouse(shared_wh), std::make_pair(std::string("Shared - Gudang"), true));

  // A warehouse that cannot be retired keeps its store: nothing is deleted.
  pool_->Exec("CREATE TABLE test_warehouse_refs (warehouse_id bigint REFERENCES warehouses (id))");
  // From here on the database refuses to delete this warehouse. Since keeper is its last store,
  // deleting keeper has to try just that.
  pool_->Exec("INSERT INTO test_warehouse_refs VALUES ($1)", shared_wh);
  a = Call("DELETE", "/api/v1/stores/" + std::to_string(keeper), admin_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(),
            "Toko tidak dapat dihapus karena sudah memiliki riwayat transaksi (pesanan "
            "penjualan/kasir). Silakan nonaktifkan toko melalui tombol Edit.");
  // Both rows are checked after the refusal: the store still exists, and the warehouse is neither
  // deleted nor switched off.
  EXPECT_EQ(Count("SELECT count(*) FROM stores WHERE id = " + std::to_string(keeper)), 1);
  EXPECT_EQ(Warehouse(shared_wh), std::make_pair(std::string("Shared - Gudang"), true));
}

TEST_F(Stores, AWarehouseWithHistoryIsDeactivated) {
  // One movement in the store's warehouse is history enough to keep it.
  Answer a = Create({{"code", "H1"}, {"name", "History"}});
  int64_t wh = a.Data().at("warehouse_id").as_int64();
  auto product = pool_->QueryRow("INSERT INTO products (code, name) VALUES ('HIST-1', 'History item') "
                                 "RETURNING id")
                     .Int64(0);
  pool_->Exec(
      "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
      "quantity, quantity_before, quantity_after) VALUES ('SM-HIST-0001', $1, $2, 'stock_in', 1, 0, 1)",
      product, wh);
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(a.Data().at("id").as_int64()), admin_)
                .status,
            204);
  // The row is kept because the movement refers to it; only the active flag changes.
  EXPECT_EQ(Warehouse(wh), std::make_pair(std::string("History - Gudang"), false));
}

TEST_F(Stores, MembersAndScope) {
  int64_t a_id = Create({{"code", "MA"}, {"name", "A"}}).Data().at("id").as_int64();
  int64_t b_id = Create({{"code", "MB"}, {"name", "B"}}).Data().at("id").as_int64();
  int64_t inactive =
      Create({{"code", "MC"}, {"name", "C"}, {"is_active", false}}).Data().at("id").as_int64();
  int64_t manager = AddUser("manager@example.test", "store_manager");
  AddMember(a_id, manager);
  std::string as_manager = SignIn(manager);
  int64_t cashier = AddUser("cashier@example.test", "cashier");
  int64_t seller = AddUser("seller@example.test", "sales");
  std::string members = "/api/v1/stores/" + std::to_string(a_id) + "/users";

  // The store manager lists and sees only its own store.
  Answer l = Call("GET", "/api/v1/stores", as_manager);
  ASSERT_EQ(l.status, 200);
  ASSERT_EQ(l.Data().as_array().size(), 1u);
  EXPECT_EQ(l.Data().as_array()[0].at("id"), a_id);
  EXPECT_EQ(Call("GET", "/api/v1/stores", admin_).Data().as_array().size(), 3u);
  // The loop covers a foreign store, an inactive one and an id without a store. All three give the
  // same answer, so nothing is revealed about which ids exist.
  for (int64_t other : {b_id, inactive, int64_t{9999}}) {
    Answer g = Call("GET", "/api/v1/stores/" + std::to_string(other), as_manager);
    EXPECT_EQ(g.status, 403) << other;
    EXPECT_EQ(g.Message(), "store is outside your outlet scope");
  }
  EXPECT_EQ(Call("GET", "/api/v1/stores/9999", admin_).status, 404);

  // Members: the manager adds a cashier (twice is fine), not a sales person.
  Answer add = Call("POST", members, as_manager, Body({{"user_id", cashier}}));
  ASSERT_EQ(add.status, 201) << Body(add.body);
  EXPECT_EQ(add.Data(), (boost::json::value{{"store_id", a_id}, {"user_id", cashier}}));
  EXPECT_EQ(Call("POST", members, as_manager, Body({{"user_id", cashier}})).status, 201);
  Answer refused = Call("POST", members, as_manager, Body({{"user_id", seller}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Message(), "you may not assign that role");
  // An unknown user is reported as 404 and not as a forbidden role.
  EXPECT_EQ(Call("POST", members, as_manager, Body({{"user_id", 9999}})).status, 404);

  // Listing members needs system.users.view, which the manager lacks.
  EXPECT_EQ(Call("GET", members, as_manager).status, 403);
  Answer list = Call("GET", members, admin_);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.Data().as_array().size(), 2u);
  EXPECT_EQ(list.Data().as_array()[1].at("user_email"), "cashier@example.test");
  EXPECT_EQ(list.Data().as_array()[1].at("user_role"), "cashier");

  // The direct insert gives the cashier a second active store, so that the removal from the first
  // one is allowed.
  AddMember(b_id, cashier);  // not the cashier's last store
  EXPECT_EQ(Call("DELETE", members + "/" + std::to_string(cashier), as_manager).status, 204);
  EXPECT_EQ(Call("DELETE", members + "/" + std::to_string(cashier), as_manager).status, 404);
  Answer empty = Call("GET", "/api/v1/stores/" + std::to_string(inactive) + "/users", admin_);
  ASSERT_EQ(empty.status, 200);
  // No members means null in the answer, while a store with members gives an array.
  EXPECT_TRUE(empty.Data().is_null());
}

// A user left without an active store is platform-wide: a scoped caller may
// not get there, for itself or anyone else.
TEST_F(Stores, RemovingMembersKeepsScopedUsersInAStore) {
  int64_t a = AddStore("RA"), b = AddStore("RB"), closed = AddStore("RC", false);
  int64_t manager = AddUser("manager@example.test", "store_manager");
  AddMember(a, manager);
  std::string as_manager = SignIn(manager);
  int64_t gm = AddUser("gm@example.test", "gm");
  int64_t two_stores = AddUser("two@example.test", "cashier");
  int64_t closed_other = AddUser("closed@example.test", "cashier");
  int64_t one_store = AddUser("one@example.test", "cashier");
  for (int64_t u : {gm, two_stores, closed_other, one_store}) AddMember(a, u);
  AddMember(b, gm);
  AddMember(b, two_stores);
  // The membership exists but the store is closed, so it does not save the user from counting as
  // having one store.
  AddMember(closed, closed_other);

  const std::string kLast =
      "cannot remove the user's last store membership: only platform-wide staff may leave a user "
      "without a store";
  struct Case {
    const char* name;
    const std::string& caller;
    int64_t user;
    int status;
    std::string code;
    std::string message;
    int64_t left_in_store;  // the user's memberships of store a afterwards
  };
  // Later rows rely on earlier ones: a successful removal in the third row is what makes the sixth
  // a 404, and the refusal in the fifth leaves the membership that the administrator removes last.
  const Case cases[] = {
      {"manager removes itself", as_manager, manager, 403, "FORBIDDEN",
       "you may not assign that role", 1},
      {"manager removes a higher role", as_manager, gm, 403, "FORBIDDEN",
       "you may not assign that role", 1},
      {"cashier keeps another store", as_manager, two_stores, 204, "", "", 0},
      {"an inactive store does not count", as_manager, closed_other, 409, "CONFLICT", kLast, 1},
      {"cashier's last store", as_manager, one_store, 409, "CONFLICT", kLast, 1},
      {"no longer a member", as_manager, two_stores, 404, "NOT_FOUND", "Not found", 0},
      {"administrator removes a last store", admin_, one_store, 204, "", "", 0},
  };
  for (const auto& c : cases) {
    Answer r = Call("DELETE",
                    "/api/v1/stores/" + std::to_string(a) + "/users/" + std::to_string(c.user),
                    c.caller);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.code.empty()) {
      EXPECT_EQ(r.Code(), c.code) << c.name;
      EXPECT_EQ(r.Message(), c.message) << c.name;
    }
    EXPECT_EQ(Count("SELECT count(*) FROM store_users WHERE store_id = " + std::to_string(a) +
                    " AND user_id = " + std::to_string(c.user)),
              c.left_in_store)
        << c.name;
  }
  // The manager is still bound to its store.
  Answer l = Call("GET", "/api/v1/stores", as_manager);
  ASSERT_EQ(l.status, 200);
  EXPECT_EQ(l.Data().as_array().size(), 1u);
}

// Deleting a store takes its memberships along: a scoped caller may not leave
// a member (itself included) without a store, which would make it platform-wide.
TEST_F(Stores, ScopedDeleteKeepsMembersInAStore) {
  pool_->Exec(
      "INSERT INTO role_permissions (role, permission) VALUES "
      "('store_manager', 'system.stores.delete') ON CONFLICT DO NOTHING");
  // Changes made through the editor take effect by themselves; this one was written straight to
  // the table and needs the reload.
  auth::ReloadRoleMatrix(*pool_, *quiet_);
  int64_t own = AddStore("DA"), shared = AddStore("DB"), staffed = AddStore("DC");
  int64_t manager = AddUser("dm@example.test", "store_manager");
  // The manager is in every store, the roaming cashier in two and the local one in a single store.
  // So shared can go, while staffed cannot be deleted by the manager.
  for (int64_t s : {own, shared, staffed}) AddMember(s, manager);
  int64_t roaming = AddUser("roam@example.test", "cashier");
  AddMember(shared, roaming);
  AddMember(own, roaming);
  int64_t local = AddUser("local@example.test", "cashier");
  AddMember(staffed, local);
  const std::string as_manager = SignIn(manager);
  const std::string kLast =
      "cannot delete the last store of one of its members: only platform-wide staff may leave a "
      "user without a store";
  auto remove = [&](int64_t id, const std::string& caller) {
    return Call("DELETE", "/api/v1/stores/" + std::to_string(id), caller);
  };
  // Everyone in the shared store has another one.
  EXPECT_EQ(remove(shared, as_manager).status, 204);
  // The cashier's only store.
  Answer refused = remove(staffed, as_manager);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.Message(), kLast);
  // Now the manager's own last store... and the roaming cashier's.
  pool_->Exec("DELETE FROM store_users WHERE store_id = $1 AND user_id = $2", staffed, manager);
  refused = remove(own, as_manager);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.Message(), kLast);
  // Neither refused delete removed its store, so both are still counted.
  EXPECT_EQ(Count("SELECT count(*) FROM stores WHERE id IN (" + std::to_string(own) + ", " +
                  std::to_string(staffed) + ")"),
            2);
  // The manager keeps its scope, and an administrator may still delete.
  Answer l = Call("GET", "/api/v1/stores", as_manager);
  ASSERT_EQ(l.status, 200);
  EXPECT_EQ(l.Data().as_array().size(), 1u);
  EXPECT_EQ(remove(staffed, admin_).status, 204);
}

// Two managers removing one user's two memberships at once: one removal wins,
// the other finds the last store.
TEST_F(Stores, ConcurrentRemovalsLeaveAStore) {
  int64_t a = AddStore("PA"), b = AddStore("PB");
  int64_t manager_a = AddUser("ma@example.test", "store_manager");
  int64_t manager_b = AddUser("mb@example.test", "store_manager");
  AddMember(a, manager_a);
  AddMember(b, manager_b);
  const std::string as_a = SignIn(manager_a), as_b = SignIn(manager_b);
  // A single round could pass by luck if the requests happened to run one after the other, so
  // there are five, each with a new cashier.
  for (int round = 0; round < 5; ++round) {
    int64_t cashier = AddUser("c" + std::to_string(round) + "@example.test", "cashier");
    AddMember(a, cashier);
    AddMember(b, cashier);
    std::string member = "/users/" + std::to_string(cashier);
    std::string path_a = "/api/v1/stores/" + std::to_string(a) + member;
    std::string path_b = "/api/v1/stores/" + std::to_string(b) + member;
    int status_a = 0, status_b = 0;
    std::thread ta([&] { status_a = Call("DELETE", path_a, as_a).status; });
    std::thread tb([&] { status_b = Call("DELETE", path_b, as_b).status; });
    ta.join();
    tb.join();
    // Compared as a multiset because either request may come first. The later one has to see the
    // earlier removal and is refused with 409.
    EXPECT_EQ(std::multiset<int>({status_a, status_b}), (std::multiset<int>{204, 409})) << round;
    // Exactly one membership is left, so the cashier is still bound to a store whichever manager
    // won.
    EXPECT_EQ(Count("SELECT count(*) FROM store_users WHERE user_id = " + std::to_string(cashier)),
              1)
        << round;
  }
}

}  // namespace
}  // namespace sysadmin

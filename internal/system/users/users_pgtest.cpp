// Roles, the role-permission matrix and users through the mounted routes,
// against a fresh database.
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
using testing::Body;

// Drives the role, matrix and user routes over HTTP-style calls with real bearer tokens, then
// checks the answers, the stored rows and the live permission checks against each other. Both
// fixtures build on AdminDB: this one signs in an administrator and creates the custom role
// "auditor", while Users adds two stores and a manager limited to the first. Tests write through
// the routes where a rule is under test and use direct SQL to set up states the routes would
// refuse or not offer. A bare auth::User with just a role set serves to ask the rebuilt matrix
// what that role may do.
class Matrix : public AdminDB {
 protected:
  // Reads the rows as stored, so a pattern such as "sales.*" appears as itself and not as the keys
  // it covers.
  std::set<std::string> Grants(const std::string& role) {
    std::set<std::string> out;
    for (const auto& r : repo_->RolePermissionMatrix()) {
      if (r.role == role) out.insert(r.permission);
    }
    return out;
  }
  // Sends the change as the administrator signed in by SetUp; tests of other callers use Call with
  // their own token.
  Answer Put(const boost::json::value& body) {
    return Call("PUT", "/api/v1/role-permissions", admin_, Body(body));
  }
  void SetUp() override {
    AdminDB::SetUp();
    // A skip in the base SetUp returns from that function only. Without this test the lines below
    // would run without the database they need.
    if (IsSkipped()) return;
    admin_ = SignIn(AddUser("admin@example.test", "admin"));
    // A fatal failure here keeps the test body from running, so the tests may rely on the role
    // being there.
    ASSERT_EQ(Call("POST", "/api/v1/roles", admin_, R"({"name":"auditor"})").status, 201);
  }
  std::string admin_;
};

TEST_F(Matrix, GrantAndRevokeTakeEffectAtOnce) {
  // The token is issued before any grant. The same token must get 403, then 200, then 403, which
  // shows that rights come from the current matrix and are not fixed at sign-in.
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
  // An explicit false is echoed as sent, unlike the null above for a member that was left out.
  EXPECT_EQ(a.Data().at("allow"), false);
  EXPECT_EQ(Call("GET", "/api/v1/activity-logs", auditor).status, 403);
  // The revoke removes the row itself rather than storing a denial beside it.
  EXPECT_TRUE(Grants("auditor").empty());
}

TEST_F(Matrix, ListFormStopsAtTheFirstFailure) {
  // The list form answers with "permissions" as sent, in the same order, where the single form
  // answers with "permission".
  Answer a = Put({{"role", "auditor"},
                  {"permissions", {"system.stores.view", "system.users.view"}},
                  {"allow", true}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Data(),
            (boost::json::value{{"role", "auditor"},
                                {"permissions", {"system.stores.view", "system.users.view"}},
                                {"allow", true}}));
  EXPECT_EQ(Grants("auditor"), (std::set<std::string>{"system.stores.view", "system.users.view"}));

  // "system.roles.view" is granted in its own transaction, "foo.*" is refused, and "cart.add" is
  // never reached. There is no "allow", so the codes count as grants.
  a = Put({{"role", "auditor"}, {"permissions", {"system.roles.view", "foo.*", "cart.add"}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Message(), "unknown permission \"foo.*\"");
  // The code before the failure stands, and is live already.
  EXPECT_EQ(Grants("auditor"), (std::set<std::string>{"system.roles.view", "system.stores.view",
                                                      "system.users.view"}));
  // No database row stands behind this user; Can has nothing but the role to go by, so the answers
  // come from the matrix.
  auth::User u;
  u.role = "auditor";
  EXPECT_TRUE(u.Can("system.roles.view"));
  EXPECT_FALSE(u.Can("cart.add"));
}

TEST_F(Matrix, RefusalsOfTheEditor) {
  struct Case {
    boost::json::value body;
    int status;
    const char* message;
  };
  // The first case has two errors, an unknown role and an empty permission, and expects the one
  // about the role, which fixes the order of the checks. Blank is told apart from unknown, and a
  // pattern that matches no key is unknown too.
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
  // The bare "*" is accepted, unlike "foo.*", and is stored as one row.
  EXPECT_EQ(Put({{"role", "auditor"}, {"permission", "*"}}).status, 200);
  EXPECT_TRUE(Grants("auditor").count("*"));

  // Only administrators and owners edit or read the matrix.
  int64_t manager = AddUser("manager@example.test", "store_manager");
  // The override gives the manager the permission itself, so the 403 below can only come from the
  // test on the role.
  pool_->Exec("UPDATE users SET permissions = '{\"system.roles.update\": true}' WHERE id = $1",
              manager);
  std::string bearer = SignIn(manager);
  for (auto method : {"GET", "PUT"}) {
    Answer a = Call(method, "/api/v1/role-permissions", bearer,
                    R"({"role":"auditor","permission":"cart.add"})");
    // The body is a valid change, so PUT is refused for who is asking and not for what is asked.
    EXPECT_EQ(a.status, 403) << method;
    EXPECT_EQ(a.Message(), "Forbidden: role unauthorized") << method;
  }
  // Without a token the answer is 401, not the 403 given to a known user of the wrong role.
  EXPECT_EQ(Call("GET", "/api/v1/role-permissions", "").status, 401);
}

TEST_F(Matrix, RevokingUnderAPattern) {
  // Taken from the catalogue, so the expected sets follow when sales keys are added or removed.
  std::set<std::string> sales_keys;
  for (const auto& k : auth::CatalogKeys()) {
    if (k.starts_with("sales.")) sales_keys.insert(k);
  }
  // Builds the expected grants: the sales keys for which pred is false.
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
  // The "sales.*" row is gone and every other sales key has a row of its own, so the role loses
  // exactly one right.
  EXPECT_EQ(Grants("auditor"),
            without([](const std::string& k) { return k == "sales.pos.create"; }));
  auth::User u;
  u.role = "auditor";
  // The live matrix must agree with the rows: the revoked key is refused and a sibling from the
  // same pattern still works.
  EXPECT_FALSE(u.Can("sales.pos.create"));
  EXPECT_TRUE(u.Can("sales.sales-orders.view"));

  // A pattern under a wider pattern: nothing it covers is granted again.
  ASSERT_EQ(Call("POST", "/api/v1/roles", admin_, R"({"name":"reviewer"})").status, 201);
  ASSERT_EQ(Put({{"role", "reviewer"}, {"permission", "sales.*"}}).status, 200);
  ASSERT_EQ(Put({{"role", "reviewer"}, {"permission", "sales.returns.*"}, {"allow", false}}).status,
            200);
  // Revoking "sales.returns.*" under "sales.*" leaves the sales keys outside returns as exact
  // rows. Neither the wide pattern nor the narrow one remains.
  EXPECT_EQ(Grants("reviewer"),
            without([](const std::string& k) { return k.starts_with("sales.returns."); }));
  u.role = "reviewer";
  EXPECT_FALSE(u.Can("sales.returns.create"));
  EXPECT_FALSE(u.Can("sales.returns.view"));
  EXPECT_TRUE(u.Can("sales.pos.create"));

  // Granting a pattern keeps the exact rows it covers.
  ASSERT_EQ(Put({{"role", "reviewer"}, {"permission", "sales.*"}}).status, 200);
  // The exact row dates from the expansion above. The new pattern is stored beside it, so both are
  // present although the pattern alone would cover the key.
  EXPECT_TRUE(Grants("reviewer").count("sales.pos.create"));
  EXPECT_TRUE(Grants("reviewer").count("sales.*"));
}

TEST_F(Matrix, RevokingWithoutACoveringPattern) {
  // The pattern row alone goes; an exact row it covered stays.
  ASSERT_EQ(Put({{"role", "hr_manager"}, {"permission", "hr.*"}, {"allow", false}}).status, 200);
  // The role starts with both "hr.*" and the exact "hr.payrolls.pay" among its default grants.
  // Revoking the pattern by its own name deletes that row and expands nothing.
  EXPECT_EQ(Grants("hr_manager"),
            (std::set<std::string>{"dashboard.view", "hr.payrolls.pay", "support.tickets.create",
                                   "support.tickets.manage", "support.tickets.view"}));
  auth::User u;
  u.role = "hr_manager";
  EXPECT_TRUE(u.Can("hr.payrolls.pay"));
  // This key was held through the pattern alone, so it goes with it, while the exact payroll grant
  // above survives.
  EXPECT_FALSE(u.Can("hr.leaves.approve"));

  // "*" is never expanded or removed by a revoke.
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "*"}}).status, 200);
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "cart.add"}, {"allow", false}}).status, 200);
  // The revoke of "cart.add" is answered with 200 although "*" stays, so the role can still do it.
  EXPECT_EQ(Grants("auditor"), (std::set<std::string>{"*"}));

  // A code the role never held: nothing changes.
  auto before = Grants("employee");
  ASSERT_EQ(Put({{"role", "employee"}, {"permission", "cart.add"}, {"allow", false}}).status, 200);
  EXPECT_EQ(Grants("employee"), before);
}

TEST_F(Matrix, ViewShowsEveryRole) {
  ASSERT_EQ(Put({{"role", "auditor"}, {"permission", "cart.*"}}).status, 200);
  // A grant for a role that has no row in roles. The route refuses an unknown role, so the row is
  // written directly.
  pool_->Exec("INSERT INTO role_permissions (role, permission) VALUES ('ghost', 'cart.add')");
  Answer a = Call("GET", "/api/v1/role-permissions", admin_);
  ASSERT_EQ(a.status, 200);
  const auto& eff = a.Data().at("effective").as_object();
  // The effective view lists the stored pattern and the keys it covers: one "cart.*" row becomes
  // three entries.
  EXPECT_EQ(eff.at("auditor"),
            (boost::json::value{{"cart.*", true}, {"cart.add", true}, {"cart.checkout", true}}));
  // The view takes roles from the grant rows as well, so a leftover grant stays visible to the
  // administrator.
  EXPECT_TRUE(eff.contains("ghost"));
  EXPECT_EQ(eff.at("owner").as_object().size(), 9u);
  // Compared with the catalogue in memory, so a new group needs no change here.
  EXPECT_EQ(Call("GET", "/api/v1/permissions", admin_).Data().at("groups").as_array().size(),
            auth::Catalog().groups.size());
}

// ---- Roles

TEST_F(AdminDB, RoleNamesAndConflicts) {
  std::string admin = SignIn(AddUser("admin@example.test", "admin"));
  struct Case {
    const char* name;
    int status;
    const char* message;  // nullptr: created
  };
  // The order matters: the second case conflicts with the role the first one creates. "Admin"
  // fails on its capital letter, whereas "admin" fits the pattern and is stopped by the built-in
  // rule. A blank name has its own message and is not reported as a pattern mismatch.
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
      // A created role carries no "builtin" member at all, rather than one set to false.
      EXPECT_FALSE(a.Data().as_object().contains("builtin"));
    }
  }

  // Built-in roles are neither renamed nor deleted; unknown ids are 404.
  Answer a = Call("PUT", "/api/v1/roles/1", admin, R"({"name":"boss"})");
  // Ids 1 and 8 are the built-in admin and cashier rows of a fresh database, as the messages
  // confirm.
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.Message(), "role \"admin\" is a builtin role and cannot be renamed: builtin role");
  a = Call("DELETE", "/api/v1/roles/8", admin);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.Message(), "role \"cashier\" is a builtin role and cannot be deleted: builtin role");
  EXPECT_EQ(Call("PUT", "/api/v1/roles/9999", admin, R"({"name":"boss"})").status, 404);
  // An id that is not a number is answered like an unknown one, with 404 and not 400.
  EXPECT_EQ(Call("PUT", "/api/v1/roles/abc", admin, R"({"name":"boss"})").status, 404);
  EXPECT_EQ(Call("DELETE", "/api/v1/roles/9999", admin).status, 404);

  // Only admin and owner write roles.
  std::string gm = SignIn(AddUser("gm@example.test", "gm"));
  a = Call("POST", "/api/v1/roles", gm, R"({"name":"helper"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.Message(), "Forbidden: role unauthorized");
}

TEST_F(AdminDB, RenameCarriesUsersAndGrants) {
  std::string admin = SignIn(AddUser("admin@example.test", "admin"));
  Answer created = Call("POST", "/api/v1/roles", admin, R"({"name":"promotor"})");
  ASSERT_EQ(created.status, 201);
  int64_t id = created.Data().at("id").as_int64();
  ASSERT_EQ(Call("PUT", "/api/v1/role-permissions", admin,
                 R"({"role":"promotor","permission":"system.stores.view"})")
                .status,
            200);
  // The member is created after the grant and reaches the stores list through the role alone,
  // which gives the rename something to break.
  int64_t member = AddUser("promo@example.test", "promotor");
  std::string promo = SignIn(member);
  EXPECT_EQ(Call("GET", "/api/v1/stores", promo).status, 200);

  // The same name: nothing written.
  Answer same = Call("PUT", "/api/v1/roles/" + std::to_string(id), admin, R"({"name":"promotor"})");
  ASSERT_EQ(same.status, 200);
  // An unchanged timestamp shows that the row was not touched, which the status alone would not.
  EXPECT_EQ(same.Data().at("updated_at"), created.Data().at("updated_at"));

  Answer renamed =
      Call("PUT", "/api/v1/roles/" + std::to_string(id), admin, R"({"name":"field_promotor"})");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.Data().at("name"), "field_promotor");
  // The user row holds the role by name, so the rename has to rewrite it; otherwise the member
  // would be left with a role that no longer exists.
  EXPECT_EQ(repo_->UserByID(member).role, "field_promotor");
  // The grants moved to the new name and were not copied.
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
  // Inactive on purpose: a deactivated user still holds the role and must block its deletion,
  // because the account can be switched on again.
  int64_t holder = AddUser("temp@example.test", "temp", /*active=*/false);

  Answer a = Call("DELETE", "/api/v1/roles/" + std::to_string(id), admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "role \"temp\" is still assigned to 1 user(s): in use");

  // Moves the only holder to another role, which brings the count in the message above from 1 to
  // 0.
  pool_->Exec("UPDATE users SET role = 'employee' WHERE id = $1", holder);
  EXPECT_EQ(Call("DELETE", "/api/v1/roles/" + std::to_string(id), admin).status, 204);
  // The grants go with the role. Left behind, they would pass to whoever next receives a role of
  // this name.
  EXPECT_EQ(Count("SELECT count(*) FROM role_permissions WHERE role = 'temp'"), 0);
  // A new role of the same name starts without grants.
  ASSERT_EQ(Call("POST", "/api/v1/roles", admin, R"({"name":"temp"})").status, 201);
  // Asks the live matrix and not just the table, so stale rights kept in memory would show up
  // here.
  auth::User u;
  u.role = "temp";
  EXPECT_FALSE(u.Can("cart.add"));
}

// ---- Users

class Users : public AdminDB {
 protected:
  void SetUp() override {
    AdminDB::SetUp();
    // The base fixture may have skipped the test, in which case there is no database to add users
    // to.
    if (IsSkipped()) return;
    admin_id_ = AddUser("admin@example.test", "admin");
    admin_ = SignIn(admin_id_);
    store_a_ = AddStore("A");
    store_b_ = AddStore("B");
    manager_id_ = AddUser("manager@example.test", "store_manager");
    // The manager belongs to store A only; store B stays outside the scope.
    AddMember(store_a_, manager_id_);
    // Store managers hold no user administration by default.
    pool_->Exec(
        "UPDATE users SET permissions = '{\"system.users.view\": true, \"system.users.create\": "
        "true, \"system.users.update\": true}' WHERE id = $1",
        manager_id_);
    manager_ = SignIn(manager_id_);
  }
  // Collects addresses into a set, so the comparisons do not depend on the order of the page.
  std::set<std::string> Emails(const Answer& a) {
    std::set<std::string> out;
    for (const auto& u : a.Data().as_array()) out.insert(std::string(u.at("email").as_string()));
    return out;
  }
  // Gives the path of one user's route, not a user record.
  std::string User(int64_t id) { return "/api/v1/users/" + std::to_string(id); }

  int64_t admin_id_ = 0, manager_id_ = 0, store_a_ = 0, store_b_ = 0;
  std::string admin_, manager_;
};

TEST_F(Users, StoreScopeAndAssignableRoles) {
  // Each of the three differs in one respect: the first is in the store with an assignable role,
  // the second is in the other store, and the third is in the store with a role the manager may
  // not assign.
  int64_t cashier_a = AddUser("cashier.a@example.test", "cashier");
  AddMember(store_a_, cashier_a);
  int64_t cashier_b = AddUser("cashier.b@example.test", "cashier");
  AddMember(store_b_, cashier_b);
  int64_t sales_a = AddUser("sales.a@example.test", "sales");
  AddMember(store_a_, sales_a);

  Answer a = Call("GET", "/api/v1/users", manager_);
  ASSERT_EQ(a.status, 200);
  // The manager appears although its own role is not assignable to it, because the acting user is
  // always part of its list.
  EXPECT_EQ(Emails(a), (std::set<std::string>{"cashier.a@example.test", "manager@example.test"}));
  // The counts follow the same scope as the rows: the manager counts as erp and the cashier as
  // pos, 2 in all.
  EXPECT_EQ(a.body.at("meta").at("module_counts"),
            (boost::json::value{{"all", 2}, {"erp", 1}, {"pos", 1}, {"b2b", 0}}));

  EXPECT_EQ(Call("GET", User(cashier_a), manager_).status, 200);
  Answer outside = Call("GET", User(cashier_b), manager_);
  // Not 403, so the manager cannot tell a user of another store from an id that does not exist.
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
  // The access comes from the role; the request did not name it.
  EXPECT_EQ(a.Data().at("application_access"), "pos");
  int64_t till = a.Data().at("id").as_int64();
  EXPECT_EQ(Count("SELECT count(*) FROM store_users WHERE user_id = " + std::to_string(till) +
                  " AND store_id = " + std::to_string(store_a_)),
            1);
  a = Call(
      "POST", "/api/v1/users", manager_,
      R"({"name":"Seller","email":"seller@example.test","password":"Sell-pass-9","role":"sales"})");
  // "sales" is refused on creation for the same reason as on the update above: it is not in the
  // manager's row.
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
  // Seven are the administrator, the manager, the three users added at the top, and the two
  // accepted creations, New Till and T3. The refused Seller and T2 must have left no row.
  EXPECT_EQ(a.Data().as_array().size(), 7u);
}

TEST_F(Users, FormRules) {
  int64_t target = AddUser("target@example.test", "employee");
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    int status;
    const char* message;
  };
  // A null "permissions" counts as absent, so it is nothing to update. "password" is long enough
  // and fails on strength instead, with 400 rather than 422. Sending is_active true for oneself is
  // refused although nothing would change. The creation with an empty password gets past the first
  // validation and fails on length later.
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
    // The message is compared as well, since several cases share a status and would pass for the
    // wrong reason.
    EXPECT_EQ(a.Message(), c.message) << c.method << " " << c.path << " " << c.body;
  }

  // Overrides: an empty object clears them.
  Answer a = Call("PUT", User(target), admin_, R"({"permissions":{"cart.add":true}})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Data().at("permissions"), (boost::json::value{{"cart.add", true}}));
  // An empty object is a given value, so this is not "nothing to update" as null was; it replaces
  // the stored overrides with none.
  a = Call("PUT", User(target), admin_, R"({"permissions":{}})");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.Data().at("permissions").as_object().empty());

  // Paging: the default and the bound.
  for (int i = 0; i < 16; ++i) AddUser("bulk" + std::to_string(i) + "@example.test", "employee");
  // A missing size and 0 both give the default of 15, 1000 is cut to 100, and exactly 100 is still
  // allowed.
  for (auto [query, per_page] : std::vector<std::pair<std::string, int>>{
           {"", 15}, {"?per_page=1000", 100}, {"?per_page=0", 15}, {"?per_page=100", 100}}) {
    a = Call("GET", "/api/v1/users" + query, admin_);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page"), per_page) << query;
  }
}

TEST_F(Users, FormMembersOfTheWrongType) {
  int64_t target = AddUser("target@example.test", "employee");
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    int status;
  };
  // A wrong type is refused with 400 even beside valid entries, as with "cart.add" true next to
  // "cart.view" as a string. The exception is null inside the overrides, which is accepted with
  // 200. The store cases check the same rule on another form.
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

TEST_F(Users, KeepsAnAccountsOwnAccessWhileTheRoleStays) {
  int64_t driver = AddUser("driver@example.test", "employee");
  int64_t till = AddUser("till@example.test", "sales");
  // Written directly, because the user form has no member for the access.
  auth::SetUserApplicationAccess(*pool_, "driver", driver);
  auth::SetUserApplicationAccess(*pool_, "pos", till);

  EXPECT_EQ(
      Call("PUT", User(driver), admin_, R"({"name":"Driver One"})").Data().at("application_access"),
      "driver");
  // Sending the role the user already has is not a change of role, so "pos" stays.
  EXPECT_EQ(Call("PUT", User(till), admin_, R"({"name":"Till One","role":"sales"})")
                .Data()
                .at("application_access"),
            "pos");
  // Reads the column itself, since the answer alone would not prove what was stored.
  EXPECT_EQ(auth::GetApplicationAccess(*pool_, driver), "driver");
  // A new role takes the role's access.
  EXPECT_EQ(Call("PUT", User(till), admin_, R"({"role":"gm"})").Data().at("application_access"),
            "erp");
  // The role decides again after the change, and the earlier "pos" is overwritten in the table
  // too.
  EXPECT_EQ(auth::GetApplicationAccess(*pool_, till), "erp");
}

TEST_F(Users, DeactivationRefusesSessionsAndOnlyANewPasswordEndsThem) {
  int64_t clerk = AddUser("clerk@example.test", "employee");
  std::string bearer = SignIn(clerk);
  // A second session, so the counts below can show that both are kept or ended together.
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
  // Each pair switches the account off and on again, once through the toggle and once through PUT,
  // and both must treat sessions alike.
  const std::pair<Step, Step> off_on[] = {
      {{"POST", "/toggle", ""}, {"POST", "/toggle", ""}},
      {{"PUT", "", R"({"is_active":false})"}, {"PUT", "", R"({"is_active":true})"}},
  };
  for (const auto& [off, on] : off_on) {
    // Adds the method and suffix to failures, which would otherwise look the same for both pairs.
    SCOPED_TRACE(std::string(off.method) + off.suffix);
    Answer a = Call(off.method, User(clerk) + off.suffix, admin_, off.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.Data().at("is_active"), false);
    // Both tokens survive the deactivation; the refusal below comes from the account's state.
    EXPECT_EQ(Count(tokens), 2);
    Answer me = Call("GET", "/api/v1/auth/me", bearer);
    EXPECT_EQ(me.status, 403);
    // A deleted token would give 401 without a reason. The code lets a client tell a disabled
    // account from an expired session.
    EXPECT_EQ(me.Code(), "ACCOUNT_DISABLED");
    EXPECT_EQ(me.Message(), "Akun Anda telah dinonaktifkan");

    ASSERT_EQ(Call(on.method, User(clerk) + on.suffix, admin_, on.body).Data().at("is_active"),
              true);
    // The token is the one from before the deactivation, so no new sign-in was needed.
    EXPECT_EQ(Call("GET", "/api/v1/auth/me", bearer).status, 200);
  }
  // The toggle answers with the record read again, which leaves the access empty. This call also
  // switches the account off, and the next one puts it back on for the steps below.
  EXPECT_EQ(Call("POST", User(clerk) + "/toggle", admin_).Data().at("application_access"), "");
  ASSERT_EQ(Call("POST", User(clerk) + "/toggle", admin_).status, 200);

  // A name change leaves sessions alone; a new password ends every one.
  ASSERT_EQ(Call("PUT", User(clerk), admin_, R"({"name":"Clerk"})").status, 200);
  EXPECT_EQ(Count(tokens), 2);
  ASSERT_EQ(Call("PUT", User(clerk), admin_, R"({"password":"N3w-Secret-pass"})").status, 200);
  // Both sessions end, not just the one whose token the test holds.
  EXPECT_EQ(Count(tokens), 0);
  // Now 401, because the token itself is gone, while the account is active.
  EXPECT_EQ(Call("GET", "/api/v1/auth/me", bearer).status, 401);
}

TEST_F(Users, TheLastActiveAdministratorStays) {
  // The owner acts here because an administrator may not do these things to itself, and that
  // refusal would hide the one under test. Being an owner, it does not add to the count of
  // administrators.
  int64_t owner = AddUser("owner@example.test", "owner");
  std::string as_owner = SignIn(owner);
  struct Case {
    const char* method;
    std::string suffix;
    const char* body;
  };
  // Moving to "owner" is refused as well: the role is no lower, but it is not counted as an
  // administrator.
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
  // Two are active before this change and one after it, so it is allowed.
  EXPECT_EQ(Call("PUT", User(admin_id_), as_owner, R"({"is_active":false})").status, 200);
  // An inactive administrator can always be switched back on.
  EXPECT_EQ(Call("POST", User(admin_id_) + "/toggle", as_owner).status, 200);
  // Possible because the toggle above brought the first one back, which makes two again.
  EXPECT_EQ(Call("DELETE", User(second), as_owner).status, 204);
}

TEST_F(Users, ConcurrentDemotionsLeaveAnAdministrator) {
  std::string as_owner = SignIn(AddUser("owner@example.test", "owner"));
  // Several rounds give the two requests more chances to overlap, since one run might happen to
  // execute them one after the other.
  for (int round = 0; round < 5; ++round) {
    int64_t first = AddUser("first" + std::to_string(round) + "@example.test", "admin");
    // From here on exactly two administrators are active: admin_id_ and first.
    std::vector<std::pair<std::string, std::string>> changes = {{"PUT", R"({"role":"gm"})"},
                                                                {"POST", ""}};
    // Odd rounds swap the two kinds of change, so each path meets the other from both sides.
    if (round % 2 == 1) std::swap(changes[0], changes[1]);
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    int64_t targets[] = {admin_id_, first};
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop goes on while the thread runs. The rest is
      // shared by reference, which holds because the threads are joined before those variables go
      // out of scope.
      threads.emplace_back([&, i] {
        std::string path = User(targets[i]) + (changes[i].first == "POST" ? "/toggle" : "");
        Answer a = Call(changes[i].first, path, as_owner, changes[i].second);
        if (a.status == 200) {
          ++ok;
        } else if (a.status == 403) {
          // Other statuses are counted nowhere, so a server error or a deadlock would make the
          // sums below fail.
          ++refused;
        }
      });
    }
    for (auto& t : threads) t.join();
    // Both requests may see two administrators at first. Under the lock the later one counts 1 and
    // is refused, so exactly one succeeds, whichever it is.
    EXPECT_EQ(ok.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 1) << "round " << round;
    // Asks the database as well, since the statuses alone would not show that an administrator is
    // left.
    EXPECT_EQ(repo_->CountActiveAdmins(), 1) << "round " << round;
    // Restore two administrators for the next round.
    pool_->Exec("UPDATE users SET role = 'admin', is_active = true WHERE id = $1", admin_id_);
    // The round's extra administrator is retired, so the next round again starts with two:
    // admin_id_ and its own new user.
    pool_->Exec("UPDATE users SET role = 'gm', is_active = false WHERE id = $1", first);
  }
}

TEST_F(Users, DeletingAUserWithHistory) {
  int64_t clerk = AddUser("clerk@example.test", "employee");
  // The log entry refers to the user, and that reference is what blocks the deletion.
  pool_->Exec("INSERT INTO activity_logs (user_id, module, action) VALUES ($1, 'x', 'post')",
              clerk);
  Answer a = Call("DELETE", User(clerk), admin_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "in use");
  // An unknown id already fails when the record is read, before any transaction is opened.
  EXPECT_EQ(Call("DELETE", User(9999), admin_).status, 404);
}

}  // namespace
}  // namespace sysadmin

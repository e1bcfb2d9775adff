// The composite sales-access and report-access checks, in front of test routes.
#include "internal/access/access.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "pkg/httpserver/router.hpp"

namespace accesspolicy {
namespace {

using httpserver::Request;
using httpserver::Response;

// What a caller would see from a guarded route. The code and message stay empty when the status is
// 200.
struct AccessAnswer {
  int status;
  std::string code;
  std::string message;
};

// Puts the user (if any) on the request the way authentication does.
httpserver::Middleware SignedIn(std::shared_ptr<const auth::User> user) {
  // A null user leaves the request untouched, which is how the tables below produce the 401 cases.
  // The pointer is captured by copy, so the user outlives the call that built this middleware.
  return [user](Request& req, Response& res, const httpserver::Handler& next) {
    if (user) auth::ToContext(req, user, 1);
    next(req, res);
  };
}

// Sends one GET through a real router. Sign-in sits on the group and the check on the route, so
// the user is already on the request when the check runs. The router is built anew for each call,
// so no case can influence the next.
AccessAnswer Call(const httpserver::Middleware& check, std::shared_ptr<const auth::User> user) {
  httpserver::Router r;
  r.Root()
      .Sub("/api", {SignedIn(std::move(user))})
      .Get("/x", [](Request&, Response& res) { res.Write("ok"); }, {check});
  Request req;
  req.method = "GET";
  req.path = "/api/x";
  Response res;
  r.Handle(req, res);
  // The route handler writes a body without setting a status, which leaves 0 here; that counts as
  // 200.
  AccessAnswer a{res.status == 0 ? 200 : res.status, "", ""};
  // Only refusals and failures carry the JSON error envelope. The success body is the bare text
  // "ok", which the parser would reject.
  if (a.status != 200) {
    auto v = boost::json::parse(res.body);
    a.code = std::string(v.at("error").at("code").as_string());
    a.message = std::string(v.at("error").at("message").as_string());
  }
  return a;
}

// Leaving perms at nullopt gives the user no overrides, so the role matrix decides; a map grants
// or denies single codes for this user. The id 42 is fixed because the report test checks that it
// reaches the injected function.
std::shared_ptr<const auth::User> MakeUser(std::string role, std::string access,
                                           auth::Permissions perms = std::nullopt) {
  auto u = std::make_shared<auth::User>();
  u->id = 42;
  u->role = std::move(role);
  u->application_access = std::move(access);
  u->permissions = std::move(perms);
  u->is_active = true;
  return u;
}

// The role matrix is process-wide state, so it is set before each test and emptied afterwards. A
// test that needs other grants replaces the whole matrix in its body, and the next SetUp restores
// this one.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each role gets just enough to isolate one rule: the cashier and warehouse grants are the two
    // that widen order viewing, and gm holds a wildcard, so "sales.*" must cover
    // sales.sales-orders.create.
    auth::SetRoleMatrix({
        {"cashier", {"sales.pos.create"}},
        {"warehouse", {"distribution.packing-orders.view"}},
        {"gm", {"sales.*", "finance.reports.view"}},
    });
  }
  void TearDown() override { auth::SetRoleMatrix({}); }
};

// Walks each rule of the sales guard with a user who passes by that rule alone, next to a near
// miss who lacks one part of it.
TEST_F(AccessTest, SalesAccess) {
  auto gm = MakeUser("gm", "erp");
  auto cashier = MakeUser("cashier", "pos");
  auto packer = MakeUser("warehouse", "erp");
  auto shop_admin = MakeUser("buyer", "ecommerce_admin");
  auto staff_shop_admin = MakeUser("finance", "ecommerce_admin");
  auto owner = MakeUser("owner", "platform");
  auto buyer = MakeUser("buyer", "ecommerce");
  auto customer = MakeUser("customer", "ecommerce");
  auto b2b = MakeUser("b2b_client", "ecommerce");
  auto buyer_on_pos = MakeUser("buyer", "pos");
  auto erp_buyer_role = MakeUser("finance", "ecommerce");
  // The override takes back the wildcard that the gm role grants. With "erp" access and no buyer
  // role, no later rule can rescue this user.
  auto denied = MakeUser("gm", "erp", auth::PermissionMap{{"sales.*", false}});

  struct Case {
    const char* name;
    std::shared_ptr<const auth::User> user;
    const char* code;
    int status;
  };
  // Buyers show how narrow the last rule is: cancel and return pass, while view and create are
  // refused for the same user. The two final rows each break one half of the buyer rule, first the
  // application access and then the role, and both end in 403.
  const Case cases[] = {
      {"no user", nullptr, "sales.sales-orders.view", 401},
      {"permission", gm, "sales.sales-orders.create", 200},
      {"deny override, no other rule", denied, "sales.sales-orders.create", 403},
      {"pos seller views orders", cashier, "sales.sales-orders.view", 200},
      {"pos seller may not create", cashier, "sales.sales-orders.create", 403},
      {"packer views orders", packer, "sales.sales-orders.view", 200},
      {"packer may not cancel", packer, "sales.sales-orders.cancel", 403},
      {"storefront admin, any code", shop_admin, "sales.sales-orders.delete", 200},
      {"storefront admin of another role", staff_shop_admin, "masterdata.customers.read", 200},
      {"platform, any code", owner, "anything.at.all", 200},
      {"buyer cancels", buyer, "sales.sales-orders.cancel", 200},
      {"buyer returns", buyer, "sales.returns.create", 200},
      {"buyer may not view", buyer, "sales.sales-orders.view", 403},
      {"buyer may not create", buyer, "sales.sales-orders.create", 403},
      {"customer role counts as buyer", customer, "sales.returns.create", 200},
      {"b2b client counts as buyer", b2b, "sales.sales-orders.cancel", 200},
      {"buyer without storefront access", buyer_on_pos, "sales.sales-orders.cancel", 403},
      {"storefront access without buyer role", erp_buyer_role, "sales.sales-orders.cancel", 403},
  };
  for (const auto& c : cases) {
    AccessAnswer a = Call(RequireSalesAccess(c.code), c.user);
    EXPECT_EQ(a.status, c.status) << c.name;
    // The envelope is checked as well as the status, since clients see the code and message too.
    if (c.status == 401) {
      EXPECT_EQ(a.code, "AUTHENTICATION_REQUIRED") << c.name;
      EXPECT_EQ(a.message, "Unauthenticated") << c.name;
    }
    if (c.status == 403) {
      EXPECT_EQ(a.code, "FORBIDDEN") << c.name;
      EXPECT_EQ(a.message, "Forbidden") << c.name;
    }
  }
}

// Covers the shortcut for cashiers at the till and the fall-through to the sales guard for
// everybody else.
TEST_F(AccessTest, OrderCancelAccess) {
  // The cashier role deliberately has no cancel permission here, so a 200 for it can only come
  // from the shortcut. The store manager holds the permission and therefore exercises the ordinary
  // path.
  auth::SetRoleMatrix({
      {"cashier", {"sales.pos.create"}},
      {"store_manager", {"sales.sales-orders.cancel"}},
      {"warehouse", {"distribution.packing-orders.view"}},
  });
  // Used on both paths with opposite results: a cashier at the till still passes because
  // permissions are not read there, while the store manager loses the only grant that admitted
  // them.
  const auth::PermissionMap no_cancel{{"sales.sales-orders.cancel", false}};
  struct Case {
    const char* name;
    std::shared_ptr<const auth::User> user;
    int status;
  };
  // The cashier rows vary only the access value: "pos" and "platform" pass, "erp" and "ecommerce"
  // do not. The warehouse row keeps "pos" and changes the role, showing that both halves are
  // needed.
  const Case cases[] = {
      {"no user", nullptr, 401},
      {"cashier at the till, no permission", MakeUser("cashier", "pos"), 200},
      {"cashier on the platform", MakeUser("cashier", "platform"), 200},
      {"cashier at the till, permission denied", MakeUser("cashier", "pos", no_cancel), 200},
      {"cashier in the back office", MakeUser("cashier", "erp"), 403},
      {"cashier on the storefront", MakeUser("cashier", "ecommerce"), 403},
      {"other role at the till", MakeUser("warehouse", "pos"), 403},
      {"role with the permission", MakeUser("store_manager", "erp"), 200},
      {"permission denied by override", MakeUser("store_manager", "erp", no_cancel), 403},
      {"buyer reaches the handler", MakeUser("buyer", "ecommerce"), 200},
      {"storefront administrator", MakeUser("finance", "ecommerce_admin"), 200},
  };
  for (const auto& c : cases) {
    AccessAnswer a = Call(RequireOrderCancelAccess(), c.user);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(a.message, "Forbidden") << c.name;
    }
    if (c.status == 401) {
      EXPECT_EQ(a.message, "Unauthenticated") << c.name;
    }
  }
}

TEST_F(AccessTest, OrderStatusAccess) {
  // Cashier and store_manager are left out, so their 200 answers must come from the role names in
  // the guard rather than from a grant.
  auth::SetRoleMatrix({
      {"warehouse", {"distribution.packing-orders.view"}},
      {"spv", {"distribution.packing-orders.update"}},
      {"sales", {"sales.sales-orders.view"}},
      {"finance", {"finance.invoices.view"}},
  });
  // Removes the warehouse role's only relevant grant, which turns its 200 into a 403.
  const auth::PermissionMap no_view{{"distribution.packing-orders.view", false}};
  // Adds a permission that the finance role lacks, showing that an override can grant as well as
  // deny.
  const auth::PermissionMap grant_update{{"sales.sales-orders.update", true}};
  struct Case {
    const char* name;
    std::shared_ptr<const auth::User> user;
    int status;
  };
  // A storefront administrator with the finance role gets 403, because this guard has no
  // application shortcut for other roles; the buyer with the same access passes since the role
  // matches too. The admin row has no entry in the matrix and no clause in the guard, so its 200
  // rests on what User::Can answers for that role.
  const Case cases[] = {
      {"no user", nullptr, 401},
      {"buyer on the storefront", MakeUser("buyer", "ecommerce"), 200},
      {"customer role on the storefront", MakeUser("customer", "ecommerce"), 200},
      {"b2b client on the platform", MakeUser("b2b_client", "platform"), 200},
      {"buyer as storefront administrator", MakeUser("buyer", "ecommerce_admin"), 200},
      {"buyer at the till", MakeUser("buyer", "pos"), 403},
      {"cashier whatever the access", MakeUser("cashier", "erp"), 200},
      {"store manager", MakeUser("store_manager", "pos"), 200},
      {"packing viewer", MakeUser("warehouse", "erp"), 200},
      {"packing viewer denied by override", MakeUser("warehouse", "erp", no_view), 403},
      {"packing updater", MakeUser("spv", "erp"), 200},
      {"order viewer", MakeUser("sales", "erp"), 200},
      {"order updater by grant", MakeUser("finance", "erp", grant_update), 200},
      {"none of the four", MakeUser("finance", "erp"), 403},
      {"storefront administrator without them", MakeUser("finance", "ecommerce_admin"), 403},
      {"admin", MakeUser("admin", "erp"), 200},
  };
  for (const auto& c : cases) {
    AccessAnswer a = Call(RequireOrderStatusAccess(), c.user);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(a.code, "FORBIDDEN") << c.name;
      EXPECT_EQ(a.message, "Forbidden") << c.name;
    }
    if (c.status == 401) {
      EXPECT_EQ(a.code, "AUTHENTICATION_REQUIRED") << c.name;
      EXPECT_EQ(a.message, "Unauthenticated") << c.name;
    }
  }
}

TEST_F(AccessTest, OrderPaymentAccess) {
  // The store manager passes through sales.pos.create here, as the payment guard does not name
  // that role. Finance holds only an unrelated permission, so its rows show what the access value
  // does by itself.
  auth::SetRoleMatrix({
      {"warehouse", {"distribution.packing-orders.view"}},
      {"sales", {"sales.sales-orders.view"}},
      {"store_manager", {"sales.pos.create"}},
      {"finance", {"finance.invoices.view"}},
  });
  const auth::PermissionMap no_view{{"sales.sales-orders.view", false}};
  struct Case {
    const char* name;
    std::shared_ptr<const auth::User> user;
    int status;
  };
  // The three finance rows differ only in access: "platform" and "ecommerce_admin" give 200, "erp"
  // gives 403. The cashier and owner rows have no grants in this matrix and are admitted by role.
  const Case cases[] = {
      {"no user", nullptr, 401},
      {"buyer on the storefront", MakeUser("buyer", "ecommerce"), 200},
      {"b2b client on the storefront", MakeUser("b2b_client", "ecommerce"), 200},
      {"buyer at the till", MakeUser("buyer", "pos"), 403},
      {"order viewer", MakeUser("sales", "erp"), 200},
      {"order viewer denied by override", MakeUser("sales", "erp", no_view), 403},
      {"packing viewer", MakeUser("warehouse", "erp"), 200},
      {"till user", MakeUser("store_manager", "pos"), 200},
      {"cashier without grants", MakeUser("cashier", "pos"), 200},
      {"owner", MakeUser("owner", "erp"), 200},
      {"platform user without grants", MakeUser("finance", "platform"), 200},
      {"storefront administrator", MakeUser("finance", "ecommerce_admin"), 200},
      {"back office without grants", MakeUser("finance", "erp"), 403},
  };
  for (const auto& c : cases) {
    AccessAnswer a = Call(RequireOrderPaymentAccess(), c.user);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(a.message, "Forbidden") << c.name;
    }
    if (c.status == 401) {
      EXPECT_EQ(a.code, "AUTHENTICATION_REQUIRED") << c.name;
    }
  }
}

// Uses the fixture's matrix, where gm holds finance.reports.view and finance and buyer hold
// nothing. It checks the order of the gates as well as the answer.
TEST_F(AccessTest, ReportAccess) {
  auto platform_with = MakeUser("gm", "platform");
  auto platform_without = MakeUser("finance", "platform");
  auto erp_with = MakeUser("gm", "erp");
  auto shop_admin = MakeUser("buyer", "ecommerce_admin");
  auto buyer = MakeUser("buyer", "ecommerce");

  struct Case {
    const char* name;
    std::shared_ptr<const auth::User> user;
    int flag;  // 1 true, 0 false, -1 the test fails
    int status;
    const char* message;
    // How often the injected test must run. A 0 proves that an earlier step settled the request:
    // no user, the application gate, or the permission itself.
    int test_calls;
  };
  // The back-office row has both the permission and a true flag and is still refused, because the
  // application gate comes first. The platform user with the permission passes although the flag
  // is 0, since the test is never asked.
  const Case cases[] = {
      {"no user", nullptr, 1, 401, "Unauthenticated", 0},
      {"back office with the permission", erp_with, 1, 403,
       "Forbidden: application access required", 0},
      {"buyer", buyer, 1, 403, "Forbidden: application access required", 0},
      {"platform with the permission", platform_with, 0, 200, "", 0},
      {"platform without, not flagged", platform_without, 0, 403, "Forbidden", 1},
      {"platform without, flagged", platform_without, 1, 200, "", 1},
      {"storefront admin through the flag", shop_admin, 1, 200, "", 1},
      {"storefront admin, flag cleared", shop_admin, 0, 403, "Forbidden", 1},
      // A failed check is a failure of the server, never a refusal of the caller.
      {"storefront admin, test fails", shop_admin, -1, 500, "Something went wrong", 1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    int64_t asked = 0;
    // Captures by reference, which works because the guard and the request both finish inside this
    // loop iteration.
    EcommerceAdminTest test = [&](int64_t user_id) {
      ++calls;
      asked = user_id;
      // Stands for a failed database read. The guard must turn it into a 500 with a general
      // message that does not repeat "connection refused".
      if (c.flag < 0) throw std::runtime_error("connection refused");
      return c.flag == 1;
    };
    AccessAnswer a = Call(RequireReportAccess("finance.reports.view", test), c.user);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(a.message, c.message) << c.name;
    }
    EXPECT_EQ(calls, c.test_calls) << c.name;
    // The id is worth checking only when the test ran; otherwise asked still holds its initial 0.
    if (calls > 0) {
      EXPECT_EQ(asked, 42) << c.name;
    }
  }
}

}  // namespace
}  // namespace accesspolicy

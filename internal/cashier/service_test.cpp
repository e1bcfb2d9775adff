// The package's money and access rules, which every route and both till
// ports apply.
#include "internal/cashier/service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/auth/model.hpp"

namespace cashier {
namespace {

// Turns the outcome into text, the refusal's message or "" for an accepted amount, so that one
// comparison covers both.
std::string RefusalOf(const Decimal& amount, bool positive) {
  try {
    CheckMoney(amount, "amount", positive);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The limit is on the value, not on the digits typed: 150000.500 passes because its third place is
// zero, while 150000.505 is refused instead of rounded. -0.001 breaks two rules and expects the
// sign message, so CheckMoney has to test the sign first.
TEST(CashierMoney, TwoDecimalPlacesAndNoRounding) {
  struct Case {
    const char* amount;
    bool positive;
    const char* want;  // "" accepted
  };
  for (const Case& c : std::vector<Case>{
           {"0", false, ""},
           {"150000.5", false, ""},
           {"150000.50", false, ""},
           {"150000.500", false, ""},
           {"150000.505", false, "amount must have at most 2 decimal places"},
           {"0.001", false, "amount must have at most 2 decimal places"},
           {"-1", false, "amount must be >= 0"},
           {"-0.001", false, "amount must be >= 0"},
           {"0", true, "amount must be > 0"},
           {"-5", true, "amount must be > 0"},
           {"0.01", true, ""},
           {"10000.005", true, "amount must have at most 2 decimal places"},
       }) {
    EXPECT_EQ(RefusalOf(Decimal::Parse(c.amount), c.positive), c.want)
        << c.amount << (c.positive ? " (positive)" : "");
  }
}

// Leaving stores out makes a caller without a scope; an empty list is a scope that contains no
// store, and the cases expect the two to behave differently.
Context As(int64_t id, const std::string& role, std::optional<std::vector<int64_t>> stores) {
  auto user = std::make_shared<auth::User>();
  user->id = id;
  user->role = role;
  return Context{user, std::move(stores)};
}

TEST(CashierAccess, ScopeOwnShiftAndOverride) {
  CashierShift shift;
  shift.cashier_id = 7;
  shift.store_id = 2;
  // Same cashier but no store, which a scoped caller must not see and an unscoped one may.
  CashierShift unbound = shift;
  unbound.store_id.reset();

  // The three answers are independent: cashier 7 scoped to store 3 is out of scope for the shift
  // of store 2, yet still counts as its own cashier.
  struct Case {
    const char* name;
    Context ctx;
    const CashierShift* shift;
    bool in_scope;
    bool own;           // own-shift test without override
    bool own_or_admin;  // with override
  };
  // Roles are matched exactly, so "Admin" and "store_manager" get no override. A missing user
  // passes the scope check, having no scope, but fails both ownership checks.
  const std::vector<Case> cases{
      {"the cashier in its store", As(7, "cashier", std::vector<int64_t>{2}), &shift, true, true,
       true},
      {"the cashier of another store", As(7, "cashier", std::vector<int64_t>{3}), &shift, false,
       true, true},
      {"a scoped caller and a shift without a store", As(7, "cashier", std::vector<int64_t>{2}),
       &unbound, false, true, true},
      {"an empty scope", As(7, "cashier", std::vector<int64_t>{}), &shift, false, true, true},
      {"no scope and no store", As(7, "cashier", std::nullopt), &unbound, true, true, true},
      {"owner", As(1, "owner", std::nullopt), &shift, true, false, true},
      {"admin", As(1, "admin", std::nullopt), &shift, true, false, true},
      {"store manager", As(1, "store_manager", std::vector<int64_t>{2}), &shift, true, false,
       false},
      {"a role named like admin", As(1, "Admin", std::nullopt), &shift, true, false, false},
      {"nobody signed in", Context{}, &shift, true, false, false},
  };
  // Whether f passes; a refusal must be of the kind given.
  auto passes = [](auto&& f, const errors::Kind& kind, const char* name) {
    // Only errors::Error counts as a refusal; another exception escapes and fails the test. The
    // kind is checked too, so a refusal for the wrong reason is reported.
    try {
      f();
      return true;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, kind)) << name << ": " << e.what();
      return false;
    }
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes([&] { CheckScope(c.ctx, *c.shift); }, ErrNotFound, c.name), c.in_scope)
        << c.name;
    EXPECT_EQ(
        passes([&] { RequireCashier(c.ctx, *c.shift, false); }, ErrOperationNotPermitted, c.name),
        c.own)
        << c.name;
    EXPECT_EQ(
        passes([&] { RequireCashier(c.ctx, *c.shift, true); }, ErrOperationNotPermitted, c.name),
        c.own_or_admin)
        << c.name;
  }
}

}  // namespace
}  // namespace cashier

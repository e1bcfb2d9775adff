// Store scope: platform-wide, restricted, and restricted to nothing; the
// binding rule for new records; the scope on the request.
#include "internal/auth/scope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace auth {
namespace {

using Ids = std::optional<std::vector<int64_t>>;

// A scope built from nullopt is platform-wide, while one built from a list is restricted to it,
// even when the list is empty. The three scopes here pin that difference.
TEST(StoreScope, Tests) {
  StoreScope wide = NewStoreScope(std::nullopt);
  EXPECT_TRUE(wide.PlatformWide());
  EXPECT_TRUE(wide.Allows(std::nullopt));
  EXPECT_TRUE(wide.Allows(9));
  EXPECT_TRUE(wide.AllowsID(9));

  // The list comes unsorted and with a duplicate: {5, 3, 5} is expected back as {3, 5}.
  StoreScope scoped = NewStoreScope(std::vector<int64_t>{5, 3, 5});
  EXPECT_FALSE(scoped.PlatformWide());
  EXPECT_EQ(scoped.StoreIDs(), (Ids{{3, 5}}));
  // A record bound to no store lies outside a restricted scope, though the platform-wide scope
  // above allows it.
  EXPECT_FALSE(scoped.Allows(std::nullopt));
  EXPECT_TRUE(scoped.Allows(3));
  EXPECT_FALSE(scoped.Allows(4));
  EXPECT_TRUE(scoped.AllowsID(5));
  EXPECT_FALSE(scoped.AllowsID(4));

  // Memberships only in inactive stores: restricted to nothing, never widened.
  StoreScope closed = NewStoreScope(std::vector<int64_t>{});
  EXPECT_FALSE(closed.PlatformWide());
  EXPECT_FALSE(closed.Allows(std::nullopt));
  EXPECT_FALSE(closed.Allows(1));
  EXPECT_FALSE(closed.AllowsID(1));
}

TEST(StoreScope, ResolveStoreBinding) {
  struct Case {
    const char* name;
    // nullopt stands for platform-wide; an empty vector is a scope with no store at all.
    Ids scope;
    std::optional<int64_t> requested;
    std::optional<int64_t> want;
    // Needed beside the store id because an empty id has two readings: accepted without a store
    // (platform-wide, nothing requested) or refused (two stores, nothing requested, where no
    // single store can be picked).
    bool ok;
  };
  const Case cases[] = {
      {"platform-wide, nothing requested", std::nullopt, std::nullopt, std::nullopt, true},
      {"platform-wide, a store requested", std::nullopt, 8, 8, true},
      {"one store, nothing requested", Ids{{3}}, std::nullopt, 3, true},
      {"one store, that store requested", Ids{{3}}, 3, 3, true},
      {"one store, another requested", Ids{{3}}, 4, std::nullopt, false},
      {"two stores, nothing requested", Ids{{3, 5}}, std::nullopt, std::nullopt, false},
      {"two stores, one of them requested", Ids{{3, 5}}, 5, 5, true},
      {"two stores, another requested", Ids{{3, 5}}, 4, std::nullopt, false},
      {"no store, nothing requested", Ids{std::vector<int64_t>{}}, std::nullopt, std::nullopt,
       false},
      {"no store, a store requested", Ids{std::vector<int64_t>{}}, 3, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto b = NewStoreScope(c.scope).ResolveStoreBinding(c.requested);
    EXPECT_EQ(b.store_id, c.want) << c.name;
    EXPECT_EQ(b.ok, c.ok) << c.name;
  }
}

TEST(StoreScope, OnTheRequest) {
  httpserver::Request req;
  EXPECT_FALSE(HasStoreScope(req));
  // A request that carries no scope reads as platform-wide, so HasStoreScope is what tells an
  // absent scope from a wide one.
  EXPECT_TRUE(StoreScopeFrom(req).PlatformWide());
  WithStoreScope(req, NewStoreScope(std::vector<int64_t>{2}));
  EXPECT_TRUE(HasStoreScope(req));
  EXPECT_EQ(StoreScopeFrom(req).StoreIDs(), (Ids{{2}}));
}

}  // namespace
}  // namespace auth
